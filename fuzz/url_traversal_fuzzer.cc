// Percent-decoding and traversal detection on arbitrary bytes: no crash, no
// undefined behaviour, the properties that tie the functions together, and the
// same answers as decoding into a copy and testing the copy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "web/PathTraversal.h"
#include "web/UrlScanReaders_test_support.h"
#include "web/UrlTraversalReference_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using PathTraversal::UrlSafetyStatus;
  namespace reference = PathTraversal::test_support;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  KAVO_FUZZ_CHECK(PathTraversal::InlineHasTraversalPattern(text) ==
                  reference::ReferencePattern(text));

  const std::string decoded = PathTraversal::UrlDecode(text);
  KAVO_FUZZ_CHECK(decoded.size() <= text.size());
  KAVO_FUZZ_CHECK(decoded == reference::ReferenceDecode(text));
  if (text.find('%') == std::string_view::npos) KAVO_FUZZ_CHECK(decoded == text);

  // The single-pass checks against the decode-then-scan ones.
  const UrlSafetyStatus status = PathTraversal::AnalyzeUrlTraversal(text);
  KAVO_FUZZ_CHECK(status == reference::ReferenceAnalyzeUrlTraversal(text));
  const bool found = PathTraversal::HasPathTraversalPattern(text);
  KAVO_FUZZ_CHECK(found == reference::ReferenceHasPathTraversalPattern(text));
  // Every way this machine can read the text gives the same answers.
  using PathTraversal::TextReader;
  for (TextReader reader : {TextReader::kBytes, TextReader::kAvx2, TextReader::kAvx512}) {
    if (!PathTraversal::CanReadWith(reader)) continue;
    KAVO_FUZZ_CHECK(PathTraversal::AnalyzeUrlTraversalWith(reader, text) == status);
    KAVO_FUZZ_CHECK(PathTraversal::HasPathTraversalPatternWith(reader, text) == found);
  }

  KAVO_FUZZ_CHECK((status != UrlSafetyStatus::Safe) == found);
  const bool literal = reference::ReferencePattern(reference::SlashesForBackslashes(text));
  KAVO_FUZZ_CHECK((status == UrlSafetyStatus::LiteralTraversal) == literal);

  const std::string name = PathTraversal::ToString(status);
  KAVO_FUZZ_CHECK(name == "Safe" || name == "LiteralTraversal" || name == "EvasiveTraversal");
  return 0;
}
