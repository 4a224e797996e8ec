#pragma once

#include <cstdint>

// A moment in time: a count of microseconds since the Unix epoch
// (1970-01-01 00:00:00 UTC). A plain value that owns no resources; copies are
// independent, and a larger stamp is a later moment.
class DateTime {
 public:
  // The moment `timestamp` microseconds after the Unix epoch (before it when
  // negative). Cannot fail.
  explicit DateTime(std::int64_t timestamp);

  // The current moment of the system clock (wall-clock time, not monotonic).
  // Cannot fail.
  static DateTime Now();

  // Microseconds since the Unix epoch.
  std::int64_t GetTimeStamp() const;

  // True when this moment is earlier than `other`: exactly when
  // GetTimeStamp() < other.GetTimeStamp(), so ordering moments with it orders
  // them as their stamps (the address table relies on that to find its lapsed
  // entries at the front).
  bool operator<(const DateTime& other) const;

  // True when both are the same moment: exactly when their stamps are equal.
  bool operator==(const DateTime& other) const;

 private:
  std::int64_t timestamp_;
};
