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

// A fresh project directory `dir`/beta, resolved.
ProjectIdentity MakeProject(const fs::path& dir) {
  fs::create_directory(dir / "beta");
  ProjectIdentity project;
  std::string err;
  EXPECT_TRUE(ResolveProject(dir / "beta", &project, &err)) << err;
  return project;
}

TEST(RunLockTest, HeldUntilTheObjectGoes) {
  testsupport::TempDir dir;
  const ProjectIdentity project = MakeProject(dir.path());
  const fs::path held = project.directory;
  int waits = 0;
  std::string err;
  {
    RunLock lock;
    ASSERT_EQ(AcquireProjectLock(
                  project, [&] { ++waits; }, {}, &lock, &err, LockMode::kExclusive),
              LockOutcome::kLocked)
        << err;
    EXPECT_TRUE(lock.held());
    EXPECT_FALSE(FreeForAnotherRun(held));
    // Moving the lock keeps it held.
    RunLock moved = std::move(lock);
    // The moved-from lock's state is what this line checks.
    EXPECT_FALSE(lock.held());  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(FreeForAnotherRun(held));
  }
  EXPECT_TRUE(FreeForAnotherRun(held));
  EXPECT_EQ(waits, 0);
  // Nothing was created beside the project.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(RunLockTest, WaitsOnceForTheHolderThenTakesIt) {
  testsupport::TempDir dir;
  const ProjectIdentity project = MakeProject(dir.path());
  const fs::path held = project.directory;
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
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
  EXPECT_EQ(AcquireProjectLock(
                project, [&] { ++waits; }, {}, &lock, &err, LockMode::kExclusive),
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
  const ProjectIdentity project = MakeProject(dir.path());
  const fs::path held = project.directory;
  int waits = 0;
  std::string err;
  RunLock first;
  RunLock second;
  ASSERT_EQ(AcquireProjectLock(
                project, [&] { ++waits; }, {}, &first, &err, LockMode::kShared),
            LockOutcome::kLocked)
      << err;
  ASSERT_EQ(AcquireProjectLock(
                project, [&] { ++waits; }, {}, &second, &err, LockMode::kShared),
            LockOutcome::kLocked)
      << err;
  EXPECT_EQ(waits, 0);
  // A run that writes cannot start while a reader holds the lock.
  EXPECT_FALSE(FreeForAnotherRun(held));
  first = RunLock();
  second = RunLock();
  EXPECT_TRUE(FreeForAnotherRun(held));

  // A reader waits for a writer.
  RunLock writer;
  ASSERT_EQ(AcquireProjectLock(
                project, [] {}, {}, &writer, &err, LockMode::kExclusive),
            LockOutcome::kLocked);
  std::thread release([&writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    writer = RunLock();
  });
  RunLock reader;
  EXPECT_EQ(AcquireProjectLock(
                project, [&] { ++waits; }, {}, &reader, &err, LockMode::kShared),
            LockOutcome::kLocked)
      << err;
  release.join();
  EXPECT_EQ(waits, 1);
  EXPECT_TRUE(reader.held());
}

TEST(RunLockTest, AProjectGoneHasNothingToLock) {
  testsupport::TempDir dir;
  const ProjectIdentity project = MakeProject(dir.path());
  fs::remove(dir / "beta");
  RunLock lock;
  std::string err;
  EXPECT_EQ(AcquireProjectLock(
                project, [] {}, {}, &lock, &err, LockMode::kExclusive),
            LockOutcome::kNoFile);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(err, (dir / "beta").native() + ": cannot open: No such file or directory");
  // Nothing was created.
  EXPECT_FALSE(fs::exists(dir / "beta"));
}

// The lock of a project: one per directory on disk, whichever name reached it;
// two threads of one process exclude each other as two processes do.
TEST(RunLockTest, AProjectIsLockedByWhatItIsOnDisk) {
  testsupport::TempDir dir;
  fs::create_directory(dir / "beta");
  fs::create_directory_symlink(dir / "beta", dir / "link");
  ProjectIdentity direct;
  ProjectIdentity linked;
  std::string err;
  ASSERT_TRUE(ResolveProject(dir / "beta", &direct, &err)) << err;
  ASSERT_TRUE(ResolveProject(dir / "link/", &linked, &err)) << err;

  RunLock first;
  ASSERT_EQ(AcquireProjectLock(
                direct, [] {}, {}, &first, &err, LockMode::kExclusive),
            LockOutcome::kLocked)
      << err;
  EXPECT_FALSE(FreeForAnotherRun(dir / "beta"));
  // A second taker, on a thread of its own, waits (saying so once) until the
  // first lets go.
  int waits = 0;
  RunLock second;
  LockOutcome outcome = LockOutcome::kNoFile;
  std::thread taker([&] {
    std::string taker_err;
    outcome = AcquireProjectLock(
        linked, [&] { ++waits; }, [] { return false; }, &second, &taker_err, LockMode::kExclusive);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(FreeForAnotherRun(dir / "beta"));
  first = RunLock();
  taker.join();
  EXPECT_EQ(outcome, LockOutcome::kLocked);
  EXPECT_EQ(waits, 1);

  // A wait that may be given up ends when the run stops.
  RunLock third;
  EXPECT_EQ(AcquireProjectLock(
                direct, [] {}, [] { return true; }, &third, &err, LockMode::kShared),
            LockOutcome::kNotLocking);
  EXPECT_EQ(err, (dir / "beta").native() + ": not locked: the run is stopping");
  second = RunLock();

  // Another directory in the project's place is not locked for it.
  fs::rename(dir / "beta", dir / "old-beta");
  fs::create_directory(dir / "beta");
  EXPECT_EQ(AcquireProjectLock(
                direct, [] {}, {}, &third, &err, LockMode::kExclusive),
            LockOutcome::kNoFile);
  EXPECT_EQ(err, (dir / "beta").native() +
                     ": another directory took the project's place during "
                     "the run");
  EXPECT_FALSE(third.held());
}

}  // namespace
