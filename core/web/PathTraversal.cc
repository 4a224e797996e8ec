// Percent-decoding and traversal detection on URL text.

#include "PathTraversal.h"

#include <algorithm>
#include <cctype>

namespace PathTraversal {
namespace {

// The value of a byte that isxdigit accepts.
int HexValue(unsigned char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return digit - 'A' + 10;
}

bool IsHexDigit(char byte) { return std::isxdigit(static_cast<unsigned char>(byte)) != 0; }

// Reads every backslash of `text` as '/'.
void BackslashesToSlashes(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }

}  // namespace

std::string UrlDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) &&
        IsHexDigit(text[i + 2])) {
      const int value = 16 * HexValue(static_cast<unsigned char>(text[i + 1])) +
                        HexValue(static_cast<unsigned char>(text[i + 2]));
      decoded.push_back(static_cast<char>(value));
      i += 3;
    } else {
      decoded.push_back(text[i]);
      i += 1;
    }
  }
  return decoded;
}

bool HasPathTraversalPattern(std::string_view text) {
  if (text.empty()) return false;
  std::string decoded = UrlDecode(text);
  BackslashesToSlashes(decoded);
  return InlineHasTraversalPattern(decoded);
}

UrlSafetyStatus AnalyzeUrlTraversal(std::string_view text) {
  std::string raw(text);
  BackslashesToSlashes(raw);
  const bool literal = InlineHasTraversalPattern(raw);

  std::string decoded = UrlDecode(text);
  BackslashesToSlashes(decoded);
  const bool evasive = InlineHasTraversalPattern(decoded);

  if (!evasive) return UrlSafetyStatus::Safe;
  return literal ? UrlSafetyStatus::LiteralTraversal : UrlSafetyStatus::EvasiveTraversal;
}

std::string ToString(UrlSafetyStatus status) {
  switch (status) {
    case UrlSafetyStatus::Safe:
      return "Safe";
    case UrlSafetyStatus::LiteralTraversal:
      return "LiteralTraversal";
    case UrlSafetyStatus::EvasiveTraversal:
      return "EvasiveTraversal";
  }
  return "Unknown??";
}

}  // namespace PathTraversal
