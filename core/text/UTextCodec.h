#pragma once

#include <string>

// The core's text codec.
class UTextCodec {
 public:
  // The UTF-8 form of `text`, whose wide characters are read as UTF-32 code
  // points. A value that is not a Unicode scalar value (a surrogate
  // U+D800..U+DFFF, or anything above U+10FFFF) becomes U+FFFD, the replacement
  // character, so every character gives output and the result is always valid
  // UTF-8. A zero character becomes a zero byte. Cannot fail (allocation
  // failure aside).
  static std::string WtoS(const std::wstring& text);
};
