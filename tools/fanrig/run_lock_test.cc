#include "run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// True when a fresh open of `file` can take the lock at once, as another run
// would try it.
bool FreeForAnotherRun(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(RunLockTest, HeldUntilTheObjectGoes) {
  testsupport::TempDir dir;
  const fs::path config = dir / "core_distribute.json";
  testsupport::WriteFile(config, "[]");
  int waits = 0;
  std::string err;
  {
    RunLock lock;
    ASSERT_EQ(AcquireRunLock(
                  config, [&] { ++waits; }, &lock, &err),
              LockOutcome::kLocked)
        << err;
    EXPECT_TRUE(lock.held());
    EXPECT_FALSE(FreeForAnotherRun(config));
    // Moving the lock keeps it held.
    RunLock moved = std::move(lock);
    // The moved-from lock's state is what this line checks.
    EXPECT_FALSE(lock.held());  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(FreeForAnotherRun(config));
  }
  EXPECT_TRUE(FreeForAnotherRun(config));
  EXPECT_EQ(waits, 0);
  // Nothing was created beside the configuration.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(RunLockTest, WaitsOnceForTheHolderThenTakesIt) {
  testsupport::TempDir dir;
  const fs::path config = dir / "core_distribute.json";
  testsupport::WriteFile(config, "[]");
  const int holder = ::open(config.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(holder);
  });

  int waits = 0;
  RunLock lock;
  std::string err;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(AcquireRunLock(
                config, [&] { ++waits; }, &lock, &err),
            LockOutcome::kLocked)
      << err;
  const auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  EXPECT_EQ(waits, 1);
  EXPECT_TRUE(lock.held());
  // It did block until the holder let go (a bound, not a speed target).
  EXPECT_GE(waited, std::chrono::milliseconds(250));
}

TEST(RunLockTest, SharedLocksTakeNoTurnsButWaitForAWriter) {
  testsupport::TempDir dir;
  const fs::path config = dir / "core_distribute.json";
  testsupport::WriteFile(config, "[]");
  int waits = 0;
  std::string err;
  RunLock first;
  RunLock second;
  ASSERT_EQ(AcquireRunLock(
                config, [&] { ++waits; }, &first, &err, LockMode::kShared),
            LockOutcome::kLocked)
      << err;
  ASSERT_EQ(AcquireRunLock(
                config, [&] { ++waits; }, &second, &err, LockMode::kShared),
            LockOutcome::kLocked)
      << err;
  EXPECT_EQ(waits, 0);
  // A run that writes cannot start while a reader holds the lock.
  EXPECT_FALSE(FreeForAnotherRun(config));
  first = RunLock();
  second = RunLock();
  EXPECT_TRUE(FreeForAnotherRun(config));

  // A reader waits for a writer.
  RunLock writer;
  ASSERT_EQ(AcquireRunLock(
                config, [] {}, &writer, &err),
            LockOutcome::kLocked);
  std::thread release([&writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    writer = RunLock();
  });
  RunLock reader;
  EXPECT_EQ(AcquireRunLock(
                config, [&] { ++waits; }, &reader, &err, LockMode::kShared),
            LockOutcome::kLocked)
      << err;
  release.join();
  EXPECT_EQ(waits, 1);
  EXPECT_TRUE(reader.held());
}

TEST(RunLockTest, MissingFileHasNothingToLock) {
  testsupport::TempDir dir;
  const fs::path config = dir / "core_distribute.json";
  RunLock lock;
  std::string err;
  EXPECT_EQ(AcquireRunLock(
                config, [] {}, &lock, &err),
            LockOutcome::kNoFile);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(err, config.native() + ": cannot open: No such file or directory");
  EXPECT_FALSE(fs::exists(config));
}

}  // namespace
