#pragma once

// UTF-8 rules written the textbook way, as a second opinion on Utf8Repair for
// its tests and for the JSON writer's fuzz target. Slow on purpose: it decodes
// values and tries completions instead of scanning byte ranges.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace textbook_utf8 {

// True when `text` decodes completely: read each length from the lead byte's
// high bits, collect the value, and reject overlong forms, surrogates and
// values above U+10FFFF afterwards.
inline bool DecodesCompletely(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length;
    std::uint32_t value;
    if (lead < 0x80) {
      length = 1, value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - at < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
      return false;
    }
    at += length;
  }
  return true;
}

// True when some bytes appended to `prefix` (at most four bytes in all) make
// exactly one well-formed character of more than one byte.
inline bool StartsAMultiByteCharacter(std::string_view prefix) {
  if (prefix.empty() || static_cast<unsigned char>(prefix[0]) < 0x80) return false;
  // Only the second byte has a range narrower than 80..BF; these four values
  // hit every such range.
  const char tails[] = {'\x80', '\x90', '\xA0', '\xBF'};
  std::string candidate(prefix);
  const auto extend = [&](auto& self) -> bool {
    if (candidate.size() > 1 && DecodesCompletely(candidate)) return true;
    if (candidate.size() == 4) return false;
    for (char tail : tails) {
      candidate.push_back(tail);
      const bool found = self(self);
      candidate.pop_back();
      if (found) return true;
    }
    return false;
  };
  return extend(extend);
}

// `text` with each maximal ill-formed subpart (the longest run at a position
// that still starts a character, or else one byte) replaced by U+FFFD.
inline std::string ReplaceIllFormed(std::string_view text) {
  std::string result;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 4;
    while (length > 0 &&
           (at + length > text.size() || !DecodesCompletely(text.substr(at, length)))) {
      --length;
    }
    if (length > 0) {
      result.append(text.substr(at, length));
      at += length;
      continue;
    }
    std::size_t subpart = 3;
    while (subpart > 1 &&
           (at + subpart > text.size() || !StartsAMultiByteCharacter(text.substr(at, subpart)))) {
      --subpart;
    }
    result.append("\xEF\xBF\xBD");
    at += subpart;
  }
  return result;
}

}  // namespace textbook_utf8
