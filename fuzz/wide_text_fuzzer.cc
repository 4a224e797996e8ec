// kavo::ConvertWStringToUtf8 on arbitrary wide text: the result is always
// valid UTF-8 and holds, in order, one character for every input character:
// the character itself when it is a Unicode scalar value, U+FFFD otherwise.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "text/WideText.h"

namespace {

bool IsScalarValue(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Decodes strict UTF-8 (shortest forms, scalar values only) into `out`;
// false at the first ill-formed sequence.
bool DecodeUtf8(const std::string& text, std::vector<std::uint32_t>& out) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    std::uint32_t c = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      length = 1, c = lead, minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    if (c < minimum || !IsScalarValue(c)) return false;
    out.push_back(c);
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<wchar_t> wide(size / sizeof(wchar_t));
  if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * sizeof(wchar_t));

  const std::string utf8 = kavo::ConvertWStringToUtf8(std::wstring_view(wide.data(), wide.size()));

  std::vector<std::uint32_t> decoded;
  KAVO_FUZZ_CHECK(DecodeUtf8(utf8, decoded));
  KAVO_FUZZ_CHECK(decoded.size() == wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    // The whole 32-bit pattern is the code point: a negative wchar_t is out of
    // range and must read as such, not as its low byte.
    // NOLINTNEXTLINE(bugprone-signed-char-misuse)
    const auto c = static_cast<std::uint32_t>(wide[i]);
    KAVO_FUZZ_CHECK(decoded[i] == (IsScalarValue(c) ? c : 0xFFFDu));
  }
  return 0;
}
