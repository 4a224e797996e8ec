#pragma once

// Test-only: lets a test decide the moment that DateTime::Now() returns. Not part
// of the staged header tree (its name ends in _test_support.h); production code
// has no declaration of the override and cannot reach it.

#include <cstdint>

namespace kavo::testing {

// The moment DateTime::Now() returns while installed, and how often it was read.
struct ClockOverride {
  std::int64_t timestamp = 0;
  int reads = 0;
};

// Makes DateTime::Now() return `clock->timestamp` (and count the read in
// `clock->reads`) until called again; nullptr restores the system clock.
// The caller keeps `clock` alive while it is installed.
void InstallClockOverride(ClockOverride* clock);

// Installs a ClockOverride for the lifetime of the object, restoring the system
// clock when it goes. One at a time; not to be shared between threads.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(std::int64_t timestamp) : clock_{timestamp, 0} {
    InstallClockOverride(&clock_);
  }
  ~ScopedClockOverride() { InstallClockOverride(nullptr); }
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

  // Moves the controlled clock to `timestamp`.
  void Set(std::int64_t timestamp) { clock_.timestamp = timestamp; }
  // How many times DateTime::Now() was called since installation.
  int reads() const { return clock_.reads; }

 private:
  ClockOverride clock_;
};

}  // namespace kavo::testing
