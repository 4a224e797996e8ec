/*
 * Converts a wide string to UTF-8 one wchar_t at a time. Each unit is read as an unsigned code
 * point, and any value that is not a scalar value is swapped for U+FFFD before it is encoded with
 * one to four bytes.
 */
#include "UTextCodec.h"

#include <cstdint>
#include <type_traits>

// Compilation stops wherever wchar_t cannot hold a whole code point.
static_assert(sizeof(wchar_t) == 4, "wide characters are expected to hold UTF-32");

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool IsScalarValue(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// c must be a scalar value. For example, U+00E9 gives 0xC0|0x03 = C3 followed by 0x80|0x29 = A9.
void AppendUtf8(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string UTextCodec::WtoS(const std::wstring& text) {
  std::string out;
  // One byte per character is only a lower bound; longer encodings grow the string further.
  out.reserve(text.size());
  for (const wchar_t w : text) {
    // Going through the unsigned type turns a negative wchar_t such as -1 into 0xFFFFFFFF, which
    // then fails IsScalarValue.
    const auto c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(w));
    AppendUtf8(IsScalarValue(c) ? c : kReplacement, out);
  }
  return out;
}
