/*
 * Turns an allow table into expiring address lists. Each line's first word goes through
 * ParseSeconds and Later to become an expiry relative to now, and the words after it, up to one
 * starting with '#', make one IPList appended to the table under that expiry. Reading stops at the
 * first bad line.
 */
#include "allow_table.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>

#include <kavowsc/net/IPList.h>

namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;

// The number of whole seconds in `text`, or false when it is not a decimal
// integer that fits.
bool ParseSeconds(const std::string& text, std::int64_t& seconds) {
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, seconds);
  return error == std::errc() && rest == end;
}

// `now` moved by `seconds`, or false when the moment would not fit.
bool Later(const DateTime& now, std::int64_t seconds, DateTime& moment) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Beyond 9223372036854 seconds in either direction, the product in microseconds would overflow
  // int64.
  if (seconds > kMax / kMicrosecondsPerSecond || seconds < kMin / kMicrosecondsPerSecond) {
    return false;
  }
  const std::int64_t offset = seconds * kMicrosecondsPerSecond;
  const std::int64_t base = now.GetTimeStamp();
  // The sum is checked before it is formed, so base plus offset cannot overflow either.
  if ((offset > 0 && base > kMax - offset) || (offset < 0 && base < kMin - offset)) return false;
  moment = DateTime(base + offset);
  return true;
}

}  // namespace

std::size_t ReadAllowTable(std::istream& in, const DateTime& now, IPTable& table) {
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    std::string seconds_text;
    if (!(fields >> seconds_text) || seconds_text.front() == '#') continue;
    std::int64_t seconds = 0;
    DateTime expiry = now;
    if (!ParseSeconds(seconds_text, seconds) || !Later(now, seconds, expiry)) return number;
    IPList list;
    std::size_t count = 0;
    for (std::string address; fields >> address && address.front() != '#'; ++count) {
      list.Add(address);
    }
    // A line with seconds but no address after them is a bad line.
    if (count == 0) return number;
    table.Appened(expiry, list);
  }
  return 0;
}
