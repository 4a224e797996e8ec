/*
 * Tests DateTime: Now() against the system clock read on either side of it, ordering and equality
 * against the raw stamps over a table of cases and over every pair of a list that includes the
 * 64-bit extremes, and the test clock override, which must govern Now() only while its object
 * lives.
 */
#include "DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "DateTime_test_support.h"

namespace {

std::int64_t SystemMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(DateTimeTest, NowIsTheSystemClockInMicrosecondsSinceTheEpoch) {
  // Now() is bracketed by two direct reads of the same clock and converted the same way, so its
  // stamp must fall between them.
  const std::int64_t before = SystemMicroseconds();
  const std::int64_t now = DateTime::Now().GetTimeStamp();
  const std::int64_t after = SystemMicroseconds();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(DateTimeTest, OrdersByStamp) {
  struct Case {
    std::int64_t a, b;
    bool less, equal;
  };
  // The extreme pair checks that ordering is a plain comparison: the difference INT64_MIN -
  // INT64_MAX does not fit in 64 bits.
  const Case cases[] = {
      {1, 2, true, false},
      {2, 1, false, false},
      {-5, 0, true, false},
      {7, 7, false, true},
      {INT64_MIN, INT64_MAX, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    EXPECT_EQ(DateTime(c.a) < DateTime(c.b), c.less);
    EXPECT_EQ(DateTime(c.a) == DateTime(c.b), c.equal);
    EXPECT_EQ(DateTime(c.a).GetTimeStamp(), c.a);
  }
}

// The address table keeps entries ordered by operator< and relies on that
// order being the order of the stamps.
TEST(DateTimeTest, LessOrdersMomentsExactlyAsTheirStamps) {
  // Eight stamps give 64 ordered pairs, the diagonal included, so equality is checked for true as
  // well as false.
  const std::int64_t stamps[] = {INT64_MIN, INT64_MIN + 1, -1'000'000, -1, 0,
                                 1,         999'999,       INT64_MAX};
  for (const std::int64_t a : stamps) {
    for (const std::int64_t b : stamps) {
      SCOPED_TRACE(testing::Message() << a << " vs " << b);
      EXPECT_EQ(DateTime(a) < DateTime(b), DateTime(a).GetTimeStamp() < DateTime(b).GetTimeStamp());
      EXPECT_EQ(DateTime(a) == DateTime(b), a == b);
    }
  }
}

TEST(DateTimeTest, ClockOverrideControlsNowAndIsRemovedWithItsScope) {
  {
    kavo::testing::ScopedClockOverride clock(42);
    EXPECT_EQ(DateTime::Now().GetTimeStamp(), 42);
    clock.Set(-3);
    EXPECT_EQ(DateTime::Now().GetTimeStamp(), -3);
    // Both Now() calls count; Set() only moves the stamp and is not a read.
    EXPECT_EQ(clock.reads(), 2);
  }
  // The destructor installed nullptr, so Now() is back on the system clock: a stamp no earlier
  // than a direct read shows that 42 and -3 are gone.
  const std::int64_t before = SystemMicroseconds();
  EXPECT_GE(DateTime::Now().GetTimeStamp(), before);
}

}  // namespace
