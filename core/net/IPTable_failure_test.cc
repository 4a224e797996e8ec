// Appened, copying, assignment and Update when an allocation fails (see
// testsupport/allocation_failure.h). Each operation is tried
// with n = 1, 2, ... until it succeeds, and after every failed try the table
// must behave exactly as before it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "DateTime_test_support.h"
#include "IPTable.h"
#include "IPTable_reference_test_support.h"
#include "testsupport/allocation_failure.h"

namespace {

// Texts of every kind; those after AddressTexts() are held only by the lists
// that the tests add, so a count that a failed call leaves behind shows.
const std::vector<std::string>& Probes() {
  static const std::vector<std::string> probes = [] {
    std::vector<std::string> texts = kavo::testing::AddressTexts();
    for (const char* text :
         {"10.9.9.9", "2001:db8::99", "host.example", "192.0.2.1", "other.example"}) {
      texts.push_back(text);
    }
    return texts;
  }();
  return probes;
}

// What a table answers now and after an Update at each moment its entries can
// have: IPExist for every probe, on copies, so the table itself does not
// change. Two tables with the same entries give the same answers, and a
// missing, extra or miscounted index entry shows in at least one of them.
std::vector<bool> Behaviour(const IPTable& table) {
  std::vector<bool> answers;
  kavo::testing::ScopedClockOverride clock(0);
  for (std::int64_t now = -1; now <= 16; ++now) {
    IPTable copy(table);
    if (now >= 0) {
      clock.Set(now);
      copy.Update();
    }
    for (const std::string& text : Probes()) {
      answers.push_back(copy.IPExist(text));
    }
  }
  return answers;
}

// Entries sharing addresses with each other and with the lists the tests add.
IPTable Filled() {
  IPTable table;
  const auto& texts = kavo::testing::AddressTexts();
  for (std::size_t i = 0; i < 24; ++i) {
    table.Appened(DateTime(static_cast<std::int64_t>(i % 12)),
                  IPList{texts[i % texts.size()], texts[(i * 7) % texts.size()],
                         "10.1.0." + std::to_string(i)});
  }
  return table;
}

// Runs `operation` with the n-th allocation failing, n = 1, 2, ..., until it
// succeeds; after each failure `table` must behave as before. Returns the
// number of failed tries.
template <typename Operation>
int FailEachAllocationInTurn(const IPTable& table, Operation&& operation) {
  const std::vector<bool> before = Behaviour(table);
  for (int n = 1;; ++n) {
    testsupport::FailAllocation(static_cast<std::size_t>(n));
    try {
      operation();
      testsupport::FailAllocation(0);
      return n - 1;
    } catch (const std::bad_alloc&) {
      testsupport::FailAllocation(0);
    }
    EXPECT_EQ(Behaviour(table), before) << "after allocation " << n << " failed";
  }
}

TEST(IPTableFailureTest, FailedAppenedLeavesTheTableAsItWas) {
  IPTable table = Filled();
  IPTable expected = Filled();
  const IPList list{"::ffff:10.0.0.1", "10.9.9.9",     "2001:db8::99",
                    "localhost",       "host.example", "fe80::1%eth0"};
  expected.Appened(DateTime(7), list);
  const int failures = FailEachAllocationInTurn(table, [&] { table.Appened(DateTime(7), list); });
  EXPECT_GE(failures, 4);  // the entry, and index entries for new keys
  EXPECT_EQ(Behaviour(table), Behaviour(expected));
}

TEST(IPTableFailureTest, FailedCopyOrAssignmentLeavesBothTablesAsTheyWere) {
  const IPTable source = Filled();
  const std::vector<bool> source_behaviour = Behaviour(source);

  int failures = FailEachAllocationInTurn(source, [&] {
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what fails
    IPTable copy(source);
    testsupport::FailAllocation(0);
    EXPECT_EQ(Behaviour(copy), source_behaviour);
  });
  EXPECT_GE(failures, 10);

  IPTable target;
  target.Appened(DateTime(3), IPList{"192.0.2.1", "other.example"});
  const std::vector<bool> target_behaviour = Behaviour(target);
  failures = FailEachAllocationInTurn(target, [&] { target = source; });
  EXPECT_GE(failures, 10);
  EXPECT_EQ(Behaviour(target), source_behaviour);
  EXPECT_NE(target_behaviour, source_behaviour);
  EXPECT_EQ(Behaviour(source), source_behaviour);
}

TEST(IPTableFailureTest, UpdateAllocatesNothing) {
  IPTable table = Filled();
  IPTable expected = Filled();
  kavo::testing::ScopedClockOverride clock(5);
  expected.Update();
  const std::size_t before = testsupport::AllocationCount();
  table.Update();
  EXPECT_EQ(testsupport::AllocationCount(), before);
  EXPECT_EQ(Behaviour(table), Behaviour(expected));
}

}  // namespace
