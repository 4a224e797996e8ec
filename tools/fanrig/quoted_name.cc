#include "quoted_name.h"

#include <fmt/core.h>

#include <cstddef>

namespace {

// The length of the well-formed UTF-8 character that starts `text` when it is
// one that shows (no C1 control character), otherwise 0. `text` begins with a
// byte of 0x80 or above.
std::size_t PrintableCharacterLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1fU;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0fU;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07U;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0U) != 0x80) return 0;
    code = (code << 6U) | (byte(i) & 0x3fU);
  }
  // Overlong forms, surrogates, code points past U+10FFFF and C1 controls.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff || code < 0xa0) return 0;
  return length;
}

// The escape for an ASCII byte that needs one, or 0 when it stands as it is.
char AsciiEscape(unsigned char c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\v':
      return 'v';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      break;
  }
  return c < 0x20 || c == 0x7f ? 'o' : 0;  // 'o': written in octal
}

}  // namespace

std::string QuotedName(std::string_view name) {
  std::string quoted = "\"";
  bool needed = false;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      const std::size_t length = PrintableCharacterLength(name.substr(i));
      if (length > 0) {
        quoted.append(name.substr(i, length));
        i += length;
        continue;
      }
    } else if (const char escape = AsciiEscape(c); escape == 0) {
      quoted += static_cast<char>(c);
      ++i;
      continue;
    } else if (escape != 'o') {
      quoted += '\\';
      quoted += escape;
      needed = true;
      ++i;
      continue;
    }
    quoted += fmt::format("\\{:03o}", c);
    needed = true;
    ++i;
  }
  if (!needed) return std::string(name);
  return quoted + "\"";
}
