/*
 * Replaces and consults the server's bans, which are held in an IPTable behind one mutex. Load
 * reads the whole file into a fresh table through ReadLines, which uses ParseLapse for each
 * moment, and swaps that table in only once the read has succeeded, so a failed read keeps the old
 * bans. IsBanned takes the same mutex, calls Update on the table, then asks IPExist.
 */
#include "ban_list.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/core.h>
#include <kavowsc/net/DateTime.h>
#include <kavowsc/net/IPList.h>

namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;

// The moment `text` names in whole seconds since the epoch, or false when it is
// not a decimal integer whose microseconds fit.
bool ParseLapse(const std::string& text, DateTime& lapse) {
  std::int64_t seconds = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, seconds);
  // The largest whole seconds whose microseconds still fit in int64: 9223372036854775807 / 1000000
  // = 9223372036854, so the product on the next line cannot overflow.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kMicrosecondsPerSecond;
  if (error != std::errc() || rest != end || seconds > kLimit || seconds < -kLimit) return false;
  lapse = DateTime(seconds * kMicrosecondsPerSecond);
  return true;
}

// Reads the lines of `in` into `table`; returns the number of entries added.
std::size_t ReadLines(std::istream& in, const std::string& file, IPTable& table,
                      std::vector<std::string>& warnings) {
  std::size_t added = 0;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    std::string client;
    // Extraction fails on a blank line, so a client that was read is never empty and front() has a
    // character to look at.
    if (!(fields >> client) || client.front() == '#') continue;
    std::string lapse_text;
    std::string extra;
    DateTime lapse(0);
    if (!(fields >> lapse_text)) {
      warnings.push_back(
          fmt::format("{} line {}: no lapse moment after the address", file, number));
    } else if (fields >> extra) {
      warnings.push_back(
          fmt::format("{} line {}: more than an address and a moment", file, number));
    } else if (!ParseLapse(lapse_text, lapse)) {
      warnings.push_back(
          fmt::format("{} line {}: \"{}\" is not a moment in seconds since the epoch", file, number,
                      lapse_text));
    } else {
      // Only a line with exactly an address and a valid moment reaches here, so added counts table
      // entries, not lines.
      table.Appened(lapse, IPList{client});
      ++added;
    }
  }
  return added;
}

}  // namespace

BanList::BanList() : table_(std::make_unique<IPTable>()) {}

bool BanList::Load(const std::string& file, std::vector<std::string>& warnings, std::string* err) {
  std::ifstream in(file);
  if (!in) {
    *err = fmt::format("cannot open {}: {}", file, std::generic_category().message(errno));
    return false;
  }
  auto fresh = std::make_unique<IPTable>();
  const std::size_t added = ReadLines(in, file, *fresh, warnings);
  // getline ends the loop through eof or fail at the file's end; only bad marks a real read error,
  // which leaves the current table untouched.
  if (in.bad()) {
    *err = fmt::format("cannot read {}", file);
    return false;
  }
  fresh->Update();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    table_.swap(fresh);
    size_ = added;
  }
  // The old table is freed here, outside the lock.
  return true;
}

bool BanList::IsBanned(const std::string& client) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Update mutates the table, which is why this is not const and why it runs under the lock.
  table_->Update();
  return table_->IPExist(client);
}

std::size_t BanList::size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return size_;
}
