// Lexical normalisation of arbitrary bytes: no crash, no undefined behaviour,
// a result of the normal form, and normalising that result changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "web/NormalForm_test_support.h"
#include "web/PathTraversal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string normalized = PathTraversal::NormalizeUrlPath(path);
  KAVO_FUZZ_CHECK(PathTraversal::test_support::HasNormalForm(normalized));
  KAVO_FUZZ_CHECK(normalized.size() <= path.size() + 1);
  KAVO_FUZZ_CHECK(!PathTraversal::InlineHasTraversalPattern(normalized));
  KAVO_FUZZ_CHECK(PathTraversal::NormalizeUrlPath(normalized) == normalized);
  return 0;
}
