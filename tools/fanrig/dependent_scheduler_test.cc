#include "dependent_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(DependentSchedulerTest, RunsUpToTheJobsAtOnceAndNeverOneKeyTwice) {
  const std::vector<std::string> keys = {"a", "b", "a", "c", "a", "d", "e", "b"};
  std::mutex mutex;
  std::map<std::string, int> running_by_key;
  std::vector<std::size_t> started;
  int running = 0;
  int most_running = 0;
  bool key_overlap = false;
  RunScheduled(
      keys.size(), 3, [&](std::size_t index) { return std::optional<std::string>(keys[index]); },
      [&](std::size_t index) {
        {
          const std::lock_guard lock(mutex);
          started.push_back(index);
          key_overlap |= ++running_by_key[keys[index]] > 1;
          most_running = std::max(most_running, ++running);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const std::lock_guard lock(mutex);
        --running_by_key[keys[index]];
        --running;
      },
      [] { return false; });
  EXPECT_FALSE(key_overlap);
  EXPECT_EQ(most_running, 3);
  ASSERT_EQ(started.size(), keys.size());
  // Of two indices with one key the earlier starts first.
  std::map<std::string, std::size_t> last_started;
  for (const std::size_t index : started) {
    const auto found = last_started.find(keys[index]);
    if (found != last_started.end()) {
      EXPECT_LT(found->second, index);
    }
    last_started[keys[index]] = index;
  }
}

TEST(DependentSchedulerTest, StartsNothingOnceStopping) {
  std::atomic<int> calls = 0;
  std::atomic<bool> stop = false;
  RunScheduled(
      4, 2, [](std::size_t index) { return std::optional<std::string>(std::to_string(index)); },
      [&](std::size_t) {
        ++calls;
        stop = true;
      },
      [&] { return stop.load(); });
  EXPECT_LE(calls, 2);
}

// A project that cannot be told yet (nullopt) waits for every index before it
// and holds back every index after it; asked again, its key then counts.
TEST(DependentSchedulerTest, AnIndexWithoutAKeyYetRunsAsOneAfterAnotherWouldRunIt) {
  // 0 and 1 run side by side; 2 has no key until they are done, and then has
  // the key of 3 and 4, which therefore follow it.
  std::mutex mutex;
  std::vector<std::string> events;
  std::map<std::size_t, int> asked;
  const KeyOf key_of = [&](std::size_t index) -> std::optional<std::string> {
    const std::lock_guard lock(mutex);
    ++asked[index];
    if (index == 2) {
      if (asked[index] == 1) return std::nullopt;
      return "p";
    }
    if (index == 5) return "";
    return index < 2 ? std::to_string(index) : "p";
  };
  RunScheduled(
      6, 4, key_of,
      [&](std::size_t index) {
        {
          const std::lock_guard lock(mutex);
          events.push_back("start " + std::to_string(index));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const std::lock_guard lock(mutex);
        events.push_back("end " + std::to_string(index));
      },
      [] { return false; });
  ASSERT_EQ(events.size(), 12u);
  const auto at = [&](const std::string& event) {
    return std::find(events.begin(), events.end(), event) - events.begin();
  };
  EXPECT_GT(at("start 2"), at("end 0"));
  EXPECT_GT(at("start 2"), at("end 1"));
  for (const char* later : {"start 3", "start 4", "start 5"}) {
    EXPECT_GT(at(later), at("start 2")) << later;
  }
  // 3 and 4 share the key 2 turned out to have: one after another.
  EXPECT_GT(at("start 3"), at("end 2"));
  EXPECT_GT(at("start 4"), at("end 3"));
  EXPECT_EQ(asked[2], 2);
  EXPECT_EQ(asked[3], 1);
}

}  // namespace
