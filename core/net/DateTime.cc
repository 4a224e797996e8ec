/*
 * Implements DateTime as a bare microsecond stamp whose comparisons are those of the stamp, and
 * lets tests replace the clock: Now() reads one process-wide atomic pointer and, when a
 * ClockOverride is installed, returns its stamp and counts the read instead of reading the system
 * clock.
 */
#include "DateTime.h"

#include <atomic>
#include <chrono>

#include "DateTime_test_support.h"

namespace {

// Set only through kavo::testing::InstallClockOverride, which no public header
// declares; null in every production run.
std::atomic<kavo::testing::ClockOverride*> clock_override{nullptr};

}  // namespace

namespace kavo::testing {

void InstallClockOverride(ClockOverride* clock) {
  clock_override.store(clock, std::memory_order_release);
}

}  // namespace kavo::testing

DateTime::DateTime(std::int64_t timestamp) : timestamp_(timestamp) {}

DateTime DateTime::Now() {
  // This acquire load pairs with the release store in InstallClockOverride, so the stamp a test
  // sets before installing is the one seen here.
  if (kavo::testing::ClockOverride* clock = clock_override.load(std::memory_order_acquire)) {
    ++clock->reads;
    return DateTime(clock->timestamp);
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return DateTime(std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
}

std::int64_t DateTime::GetTimeStamp() const { return timestamp_; }

bool DateTime::operator<(const DateTime& other) const { return timestamp_ < other.timestamp_; }

bool DateTime::operator==(const DateTime& other) const { return timestamp_ == other.timestamp_; }
