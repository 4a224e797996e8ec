/*
 * Works out how a GET answers a Range field for a file of known size. TrimBlanks strips the spaces
 * and tabs around the field and around each element, Number reads digits and saturates on
 * overflow, and ReadSpec turns one spec into a first byte and a length clipped to the file.
 * AnswerRange checks the unit, walks the comma list, and picks whole, partial or unsatisfiable.
 */
#include "byte_ranges.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Decimal digits as a number, saturating at the largest value (such a
// position lies past the end of any file); nullopt unless all are digits.
std::optional<std::uint64_t> Number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // This test catches a product that would overflow: if value exceeds (max - digit) / 10, then
    // value * 10 + digit passes max, so the result pins at kHuge.
    value = value > (kHuge - digit) / 10 ? kHuge : value * 10 + digit;
  }
  return value;
}

// One range-spec: "first-last", "first-" or "-suffix". Returns false when it
// is malformed; otherwise `satisfiable` and, if so, the bytes it names.
bool ReadSpec(std::string_view spec, std::uint64_t size, bool& satisfiable, std::uint64_t& first,
              std::uint64_t& length) {
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view left = spec.substr(0, dash);
  const std::string_view right = spec.substr(dash + 1);
  if (left.empty()) {
    const std::optional<std::uint64_t> suffix = Number(right);
    if (!suffix) return false;
    // For size 100, "-30" gives length 30 and first 70, and "-500" gives length 100 and first 0.
    // "-0" and an empty file are unsatisfiable.
    satisfiable = *suffix > 0 && size > 0;
    length = std::min(*suffix, size);
    first = size - length;
    return true;
  }
  const std::optional<std::uint64_t> start = Number(left);
  if (!start) return false;
  std::uint64_t last = kHuge;
  if (!right.empty()) {
    const std::optional<std::uint64_t> end = Number(right);
    if (!end || *end < *start) return false;
    last = *end;
  }
  satisfiable = *start < size;
  first = *start;
  // For size 100, "90-200" clips last to 99, giving length 10. "100-" has a start not below size,
  // so it is unsatisfiable with length 0.
  length = satisfiable ? std::min(last, size - 1) - *start + 1 : 0;
  return true;
}

}  // namespace

RangeAnswer AnswerRange(std::string_view range, std::uint64_t size) {
  range = TrimBlanks(range);
  constexpr std::string_view kUnit = "bytes=";
  if (range.size() < kUnit.size() ||
      !std::equal(kUnit.begin(), kUnit.end(), range.begin(),
                  [](char a, char b) { return a == (b | 0x20) || a == b; })) {
    return {};
  }
  range.remove_prefix(kUnit.size());

  std::size_t specs = 0;
  std::size_t satisfiable_specs = 0;
  RangeAnswer single;
  while (!range.empty()) {
    const std::size_t comma = range.find(',');
    const std::string_view spec = TrimBlanks(range.substr(0, comma));
    range = comma == std::string_view::npos ? std::string_view() : range.substr(comma + 1);
    if (spec.empty()) continue;  // a list may hold empty elements
    bool satisfiable = false;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    // One malformed spec voids the whole field, and the whole file is sent.
    if (!ReadSpec(spec, size, satisfiable, first, length)) return {};
    ++specs;
    if (satisfiable) {
      ++satisfiable_specs;
      single = {RangeAnswer::kPartial, first, length};
    }
  }
  if (specs == 0) return {};
  if (satisfiable_specs == 0) return {RangeAnswer::kUnsatisfiable, 0, 0};
  // Several specs, even when some are satisfiable, fall through to the whole file below.
  if (specs == 1) return single;
  return {};
}
