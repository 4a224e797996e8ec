#include "Utf8Repair.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kavo {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// One step of the scan: the bytes from the current position that form one
// well-formed sequence, or the maximal ill-formed subpart found there.
struct Sequence {
  std::size_t length;
  bool well_formed;
};

// The sequence that starts at `text[at]`. The lead byte fixes how many bytes
// follow and which values the second one may take (this excludes overlong
// forms, surrogates and values above U+10FFFF); every later byte is 80..BF.
Sequence ScanSequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, true};
  std::size_t count = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 2;
  } else if (lead == 0xE0) {
    count = 3;
    low = 0xA0;
  } else if (lead == 0xED) {
    count = 3;
    high = 0x9F;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    count = 3;
  } else if (lead == 0xF0) {
    count = 4;
    low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    count = 4;
  } else if (lead == 0xF4) {
    count = 4;
    high = 0x8F;
  } else {
    return {1, false};  // 80..C1 and F5..FF never start a sequence
  }
  for (std::size_t length = 1; length < count; ++length) {
    if (at + length == text.size()) return {length, false};
    const unsigned char next = byte(at + length);
    if (next < low || next > high) return {length, false};
    low = 0x80;
    high = 0xBF;
  }
  return {count, true};
}

// The offset of the first byte that is not part of a well-formed sequence, or
// text.size(). Runs of ASCII are skipped eight bytes at a time, since that is
// what JSON text mostly holds.
std::size_t FirstIllFormed(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.size() - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        at += 8;
        continue;
      }
    }
    const Sequence sequence = ScanSequence(text, at);
    if (!sequence.well_formed) return at;
    at += sequence.length;
  }
  return at;
}

}  // namespace

bool IsWellFormedUtf8(std::string_view text) noexcept {
  return FirstIllFormed(text) == text.size();
}

std::string ReplaceIllFormedUtf8(std::string_view text) {
  std::size_t at = FirstIllFormed(text);
  std::string result(text.substr(0, at));
  if (at == text.size()) return result;
  // Most texts hold few ill-formed bytes; each one that does grows by two.
  result.reserve(text.size() + kReplacementCharacter.size());
  while (at < text.size()) {
    const Sequence sequence = ScanSequence(text, at);
    if (sequence.well_formed) {
      result.append(text, at, sequence.length);
    } else {
      result.append(kReplacementCharacter);
    }
    at += sequence.length;
  }
  return result;
}

}  // namespace kavo
