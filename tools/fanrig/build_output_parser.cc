#include "build_output_parser.h"

#include <cstdint>
#include <limits>

namespace {

// The white space that the C locale's isspace accepts.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `text` read as a signed decimal integer after leading white space, stopping
// at the first non-digit. None when there is no digit or the value leaves the
// 32-bit signed range.
std::optional<std::int32_t> ParseLeadingInt32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size() || !IsDigit(text[i])) return std::nullopt;
  // The magnitude is kept in 64 bits and checked after every digit, so that
  // no number of digits can wrap it around into range.
  const std::int64_t limit =
      static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0);
  std::int64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// The decimal number of at least one digit at `*i` in `text`, with `*i`
// moved past it. None when there is no digit or it does not fit 64 bits.
std::optional<std::uint64_t> ReadCount(std::string_view text, std::size_t* i) {
  const std::size_t start = *i;
  std::uint64_t value = 0;
  for (; *i < text.size() && IsDigit(text[*i]); ++*i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[*i] - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (*i == start) return std::nullopt;
  return value;
}

}  // namespace

std::optional<BuildPhase> FindPhaseMarker(std::string_view chunk) {
  if (chunk.find("Building CXX object") != std::string_view::npos) return BuildPhase::Compiling;
  if (chunk.find("Linking CXX") != std::string_view::npos) return BuildPhase::Linking;
  return std::nullopt;
}

std::optional<std::int32_t> ParseProgressPercentage(std::string_view chunk) {
  const std::size_t open = chunk.find('[');
  const std::size_t percent = chunk.find('%');
  if (open == std::string_view::npos || percent == std::string_view::npos || open > percent) {
    return std::nullopt;
  }
  return ParseLeadingInt32(chunk.substr(open + 1, percent - open - 1));
}

std::optional<std::int32_t> ParseStepCountPercentage(std::string_view chunk) {
  if (chunk.empty() || chunk[0] != '[') return std::nullopt;
  std::size_t i = 1;
  const std::optional<std::uint64_t> done = ReadCount(chunk, &i);
  if (!done || i == chunk.size() || chunk[i] != '/') return std::nullopt;
  ++i;
  const std::optional<std::uint64_t> total = ReadCount(chunk, &i);
  if (!total || i == chunk.size() || chunk[i] != ']') return std::nullopt;
  if (*total == 0 || *done > *total) return std::nullopt;
  // Wide enough that done * 100 cannot overflow.
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::int32_t>(static_cast<Wide>(*done) * 100 / *total);
}

std::optional<std::int32_t> ChunkPercentage(std::string_view chunk) {
  const std::optional<std::int32_t> percentage = ParseProgressPercentage(chunk);
  return percentage ? percentage : ParseStepCountPercentage(chunk);
}
