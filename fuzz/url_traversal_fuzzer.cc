// Percent-decoding and traversal detection on arbitrary bytes: no crash, no
// undefined behaviour, and the properties that tie the functions together.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "web/PathTraversal.h"

namespace {

// The traversal-pattern test written as plainly as possible, to compare with
// the single-pass one.
bool ReferencePattern(std::string_view text) {
  return text == ".." || text.starts_with("../") || text.find("/../") != std::string_view::npos ||
         text.ends_with("/..");
}

std::string SlashesForBackslashes(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using PathTraversal::UrlSafetyStatus;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  KAVO_FUZZ_CHECK(PathTraversal::InlineHasTraversalPattern(text) == ReferencePattern(text));

  const std::string decoded = PathTraversal::UrlDecode(text);
  KAVO_FUZZ_CHECK(decoded.size() <= text.size());
  if (text.find('%') == std::string_view::npos) KAVO_FUZZ_CHECK(decoded == text);

  const UrlSafetyStatus status = PathTraversal::AnalyzeUrlTraversal(text);
  KAVO_FUZZ_CHECK((status != UrlSafetyStatus::Safe) ==
                  PathTraversal::HasPathTraversalPattern(text));
  const bool literal = ReferencePattern(SlashesForBackslashes(text));
  KAVO_FUZZ_CHECK((status == UrlSafetyStatus::LiteralTraversal) == literal);
  KAVO_FUZZ_CHECK((status != UrlSafetyStatus::Safe) ==
                  ReferencePattern(SlashesForBackslashes(decoded)));

  const std::string name = PathTraversal::ToString(status);
  KAVO_FUZZ_CHECK(name == "Safe" || name == "LiteralTraversal" || name == "EvasiveTraversal");
  return 0;
}
