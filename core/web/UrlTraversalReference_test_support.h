#pragma once

// Shared by the tests and the fuzzers: the traversal checks written the plain
// way, decoding into a copy and then testing the copy, to hold the single-pass
// checks of PathTraversal.cc against.

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

#include "PathTraversal.h"

namespace PathTraversal::test_support {

// One pass of percent-decoding into a new string.
inline std::string ReferenceDecode(std::string_view text) {
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  const auto value = [](char c) {
    const auto digit = static_cast<unsigned char>(c);
    if (digit <= '9') return digit - '0';
    return (digit | 0x20) - 'a' + 10;
  };
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
      decoded.push_back(static_cast<char>(16 * value(text[i + 1]) + value(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

// The traversal-pattern test: "..", or a "../" prefix, a "/../" inside, or a
// "/.." suffix.
inline bool ReferencePattern(std::string_view text) {
  return text == ".." || text.starts_with("../") || text.find("/../") != std::string_view::npos ||
         text.ends_with("/..");
}

inline std::string SlashesForBackslashes(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

inline bool ReferenceHasPathTraversalPattern(std::string_view text) {
  return ReferencePattern(SlashesForBackslashes(ReferenceDecode(text)));
}

inline UrlSafetyStatus ReferenceAnalyzeUrlTraversal(std::string_view text) {
  const bool literal = ReferencePattern(SlashesForBackslashes(text));
  const bool evasive = ReferenceHasPathTraversalPattern(text);
  if (!evasive) return UrlSafetyStatus::Safe;
  return literal ? UrlSafetyStatus::LiteralTraversal : UrlSafetyStatus::EvasiveTraversal;
}

}  // namespace PathTraversal::test_support
