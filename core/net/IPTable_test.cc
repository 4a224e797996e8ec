/*
 * Tests IPTable with the clock behind DateTime::Now() set by each test. Update drops every entry
 * whose stamp is at or before the moment it reads, and reads that moment once per call. IPExist
 * answers from whatever entries are left and never reads the clock, so a lapsed entry still counts
 * until the next Update. Copies and their sources change independently of each other.
 */
#include "IPTable.h"

#include <gtest/gtest.h>

#include <string>

#include "DateTime_test_support.h"

namespace {

// Every test runs with the moment of DateTime::Now() under its control.
class IPTableTest : public testing::Test {
 protected:
  // Starts each test at moment 0; Set moves the moment the next Update reads, and reads() counts
  // how often the clock was consulted.
  kavo::testing::ScopedClockOverride clock_{0};
};

TEST_F(IPTableTest, EmptyTableFindsNothingAndUpdateStillReadsTheClockOnce) {
  IPTable table;
  EXPECT_FALSE(table.IPExist("10.0.0.1"));
  EXPECT_FALSE(table.IPExist(""));
  table.Update();
  // Even with nothing to prune, Update reads the clock exactly once.
  EXPECT_EQ(clock_.reads(), 1);
  EXPECT_FALSE(table.IPExist("10.0.0.1"));
}

TEST_F(IPTableTest, EntryLapsesWhenItsStampEqualsNow) {
  IPTable table;
  table.Appened(DateTime(999), IPList{"10.0.0.1"});
  table.Appened(DateTime(1000), IPList{"10.0.0.2"});
  table.Appened(DateTime(1001), IPList{"10.0.0.3"});
  // With now 1000, the stamps 999 and 1000 lapse (stamp <= now) and 1001 stays.
  clock_.Set(1000);
  table.Update();
  EXPECT_EQ(clock_.reads(), 1);
  EXPECT_FALSE(table.IPExist("10.0.0.1"));
  EXPECT_FALSE(table.IPExist("10.0.0.2"));
  EXPECT_TRUE(table.IPExist("10.0.0.3"));
}

TEST_F(IPTableTest, OneUpdateRemovesEveryLapsedEntryAndKeepsTheRest) {
  IPTable table;
  // Lapsed: two lists sharing a moment, then a run of consecutive entries.
  table.Appened(DateTime(-50), IPList{"10.0.0.1"});
  table.Appened(DateTime(10), IPList{"10.0.0.2"});
  table.Appened(DateTime(10), IPList{"10.0.0.3"});
  table.Appened(DateTime(11), IPList{"10.0.0.4"});
  table.Appened(DateTime(20), IPList{"10.0.0.5"});
  // Kept.
  table.Appened(DateTime(21), IPList{"10.0.1.1"});
  table.Appened(DateTime(21), IPList{"10.0.1.2"});
  table.Appened(DateTime(500), IPList{"10.0.1.3"});
  // At 20, all five stamps from -50 to 20 lapse in one call, both entries stamped 10 included,
  // while both entries stamped 21 survive.
  clock_.Set(20);
  table.Update();
  EXPECT_EQ(clock_.reads(), 1);
  for (const char* lapsed : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}) {
    EXPECT_FALSE(table.IPExist(lapsed)) << lapsed;
  }
  for (const char* kept : {"10.0.1.1", "10.0.1.2", "10.0.1.3"}) {
    EXPECT_TRUE(table.IPExist(kept)) << kept;
  }

  // A later Update prunes again, so entries kept once are not kept for good.
  clock_.Set(1000);
  table.Update();
  for (const char* kept : {"10.0.1.1", "10.0.1.2", "10.0.1.3"}) {
    EXPECT_FALSE(table.IPExist(kept)) << kept;
  }
}

TEST_F(IPTableTest, EqualMomentsWithDifferentListsAreSeparateEntries) {
  IPTable table;
  table.Appened(DateTime(5), IPList{"10.0.0.1"});
  table.Appened(DateTime(5), IPList{"10.0.0.2"});
  EXPECT_TRUE(table.IPExist("10.0.0.1"));
  EXPECT_TRUE(table.IPExist("10.0.0.2"));
}

TEST_F(IPTableTest, OneListUnderTwoMomentsLastsUntilTheLaterOne) {
  IPTable table;
  const IPList list{"10.0.0.1"};
  table.Appened(DateTime(10), list);
  table.Appened(DateTime(10), list);  // the same entry again: no change
  table.Appened(DateTime(20), list);
  // At 15 only the entry stamped 10 lapses; the one stamped 20 still holds the address until now
  // reaches 20.
  clock_.Set(15);
  table.Update();
  EXPECT_TRUE(table.IPExist("10.0.0.1"));
  clock_.Set(20);
  table.Update();
  EXPECT_FALSE(table.IPExist("10.0.0.1"));
}

TEST_F(IPTableTest, LapsedEntryCountsUntilUpdateRemovesIt) {
  IPTable table;
  table.Appened(DateTime(10), IPList{"10.0.0.1"});
  clock_.Set(100);
  EXPECT_TRUE(table.IPExist("10.0.0.1"));
  EXPECT_EQ(clock_.reads(), 0);  // IPExist never looks at the clock
  table.Update();
  EXPECT_FALSE(table.IPExist("10.0.0.1"));
}

TEST_F(IPTableTest, LooksUpAddressesAsTheListsMatchThem) {
  IPTable table;
  table.Appened(DateTime(10), IPList{"::ffff:192.0.2.7", "host.example"});
  // The IPv4-mapped spelling in the list is found by its plain IPv4 text, and a neighbouring
  // address is not.
  EXPECT_TRUE(table.IPExist("192.0.2.7"));
  EXPECT_TRUE(table.IPExist("host.example"));
  EXPECT_FALSE(table.IPExist("192.0.2.8"));
}

TEST_F(IPTableTest, CopyHoldsTheSameEntriesAndChangesIndependently) {
  IPTable source;
  source.Appened(DateTime(10), IPList{"10.0.0.1"});
  source.Appened(DateTime(30), IPList{"10.0.0.3"});

  IPTable copy(source);
  EXPECT_TRUE(copy.IPExist("10.0.0.1"));
  EXPECT_TRUE(copy.IPExist("10.0.0.3"));

  copy.Appened(DateTime(40), IPList{"10.0.0.4"});
  clock_.Set(10);
  // Pruning the copy at 10 removes its own entry stamped 10; the checks below show the source
  // still holds it.
  copy.Update();
  EXPECT_FALSE(copy.IPExist("10.0.0.1"));
  EXPECT_TRUE(copy.IPExist("10.0.0.4"));

  EXPECT_TRUE(source.IPExist("10.0.0.1"));
  EXPECT_TRUE(source.IPExist("10.0.0.3"));
  EXPECT_FALSE(source.IPExist("10.0.0.4"));

  // And the other way round: pruning the source leaves the copy alone.
  clock_.Set(30);
  source.Update();
  EXPECT_FALSE(source.IPExist("10.0.0.3"));
  EXPECT_TRUE(copy.IPExist("10.0.0.3"));
}

}  // namespace
