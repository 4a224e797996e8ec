// Lexical normalisation of arbitrary bytes: no crash, no undefined behaviour,
// a result of the normal form, and normalising that result changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "web/PathTraversal.h"

namespace {

// "/" alone, or "/" + segment repeated, with no segment empty, "." or ".." and
// none holding a backslash.
bool HasNormalForm(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find('\\') != std::string_view::npos) {
      return false;
    }
    start = slash + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string normalized = PathTraversal::NormalizeUrlPath(path);
  KAVO_FUZZ_CHECK(HasNormalForm(normalized));
  KAVO_FUZZ_CHECK(normalized.size() <= path.size() + 1);
  KAVO_FUZZ_CHECK(!PathTraversal::InlineHasTraversalPattern(normalized));
  KAVO_FUZZ_CHECK(PathTraversal::NormalizeUrlPath(normalized) == normalized);
  return 0;
}
