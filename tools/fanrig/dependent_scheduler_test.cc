#include "dependent_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(DependentSchedulerTest, RunsUpToTheJobsAtOnceAndNeverOneKeyTwice) {
  const std::vector<std::string> keys = {"a", "b", "a", "c", "a", "d", "e", "b"};
  std::mutex mutex;
  std::map<std::string, int> running_by_key;
  std::vector<std::size_t> started;
  int running = 0;
  int most_running = 0;
  bool key_overlap = false;
  RunScheduled(
      keys, 3,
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
      {"a", "b", "c", "d"}, 2,
      [&](std::size_t) {
        ++calls;
        stop = true;
      },
      [&] { return stop.load(); });
  EXPECT_LE(calls, 2);
}

TEST(DependentSchedulerTest, OneProjectHasOneKeyHoweverItIsWritten) {
  const testsupport::TempDir dir;
  fs::create_directories(dir / "p/d0");
  fs::create_directory_symlink(dir / "p/d0", dir / "link");
  const std::string key = ProjectKey(dir / "p/d0");
  for (const fs::path& other :
       {dir / "p/d0/", dir / "p/./d0", dir / "p/x/../d0", dir / "link", dir / "link/"}) {
    EXPECT_EQ(ProjectKey(other), key) << other;
  }
  EXPECT_NE(ProjectKey(dir / "p"), key);
  // A directory that does not exist yet is still told apart.
  EXPECT_EQ(ProjectKey(dir / "p/new/"), (fs::canonical(dir.path()) / "p/new").string());
}

}  // namespace
