#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ContainmentTree_test_support.h"
#include "OpenInRootWalk_test_support.h"
#include "PathTraversal.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace test_support = PathTraversal::test_support;

// A descriptor closed when the test leaves its scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The two ways OpenInRoot may take: openat2 first where the kernel has it, and
// its own walk alone, which answers everywhere else.
using OpenFunction = int (*)(int, const fs::path&, int, mode_t, std::error_code&) noexcept;
struct Way {
  const char* name;
  OpenFunction open;
};
const Way kWays[] = {{"OpenInRoot", static_cast<OpenFunction>(&PathTraversal::OpenInRoot)},
                     {"walk", &PathTraversal::OpenInRootByWalk}};

bool SameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::size_t OpenDescriptors() {
  std::error_code ec;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd", ec), {}));
}

std::string ReadAll(int fd) {
  std::string content;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

class OpenInRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::BuildContainmentTree(temp_.path());
    root_fd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd_, 0);
  }
  void TearDown() override { ::close(root_fd_); }

  testsupport::TempDir temp_;
  const fs::path root_ = temp_ / "www";
  int root_fd_ = -1;
};

// Wherever IsSafePath says yes and open(2) of the joined path finds a file, both
// ways open that very file; wherever it says no, both refuse.
TEST_F(OpenInRootTest, AgreesWithIsSafePathOnEveryContainmentCase) {
  const std::size_t descriptors = OpenDescriptors();
  for (const test_support::ContainmentCase& c : test_support::AllContainmentCases(temp_.path())) {
    const Fd root(::open(c.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(root.get(), 0);
    for (int flags : {O_RDONLY, O_PATH}) {
      const Fd plain(::open((c.root / c.requested).c_str(), flags | O_CLOEXEC));
      for (const Way& way : kWays) {
        std::error_code ec;
        const Fd opened(way.open(root.get(), c.requested, flags | O_CLOEXEC, 0, ec));
        const std::string what = std::string(way.name) + " root '" + c.root.string() +
                                 "' requested '" + c.requested.string() + "' flags " +
                                 std::to_string(flags) + ": " + ec.message();
        EXPECT_EQ(opened.get() < 0, static_cast<bool>(ec)) << what;
        if (!c.safe) {
          EXPECT_LT(opened.get(), 0) << what;
        } else if (plain.get() >= 0) {
          ASSERT_GE(opened.get(), 0) << what;
          EXPECT_TRUE(SameFile(opened.get(), plain.get())) << what;
        }
      }
    }
  }
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor leaked";
}

TEST_F(OpenInRootTest, RefusesWithTheReason) {
  using namespace std::string_literals;
  fs::create_directories(temp_ / "outside" / "missing" / "dir");
  // A link outside the root whose target is missing inside it.
  fs::create_symlink("www/sub/new", temp_ / "back_in");
  struct Case {
    fs::path requested;
    int flags;
    int error;
  };
  std::vector<Case> cases = {
      {"../outside/hosts", O_RDONLY, EXDEV},
      {"link/hosts", O_RDONLY, EXDEV},
      {"absolute/../hosts", O_RDONLY, EXDEV},  // the link's target exists now
      {temp_ / "outside" / "hosts", O_RDONLY, EXDEV},
      {"..", O_RDONLY, EXDEV},
      {"loop_a/x", O_RDONLY, ELOOP},
      {"self", O_RDONLY, ELOOP},
      {"in", O_RDONLY | O_NOFOLLOW, ELOOP},
      {"missing", O_RDONLY, ENOENT},
      {"missing/../index.html", O_RDONLY, ENOENT},
      {"index.html/x", O_RDONLY, ENOTDIR},
      {"index.html/", O_RDONLY, ENOTDIR},
      {"index.html/..", O_RDONLY, ENOTDIR},
      {"sub", O_WRONLY, EISDIR},
      {std::string(PATH_MAX, 'a'), O_RDONLY, ENAMETOOLONG},
      // O_CREAT creates only a name of the request itself, inside the root.
      {"index.html", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
      {"in_file", O_WRONLY | O_CREAT, ENOENT},
      {"in_file", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
      {"out_file", O_WRONLY | O_CREAT, EXDEV},
      {"missing/new", O_WRONLY | O_CREAT, ENOENT},
      {"../outside/new", O_WRONLY | O_CREAT, EXDEV},
      {"../back_in", O_WRONLY | O_CREAT, ENOENT},
      {temp_ / "back_in", O_WRONLY | O_CREAT, ENOENT},
  };
  for (const std::string& requested : test_support::NulRequests(temp_.path())) {
    cases.push_back({requested, O_RDONLY, EINVAL});
  }
  for (const Way& way : kWays) {
    for (const Case& c : cases) {
      std::error_code ec;
      const Fd opened(way.open(root_fd_, c.requested, c.flags | O_CLOEXEC, 0644, ec));
      EXPECT_EQ(opened.get(), -1) << way.name << " '" << c.requested.string() << "'";
      EXPECT_EQ(ec, std::error_code(c.error, std::generic_category()))
          << way.name << " '" << c.requested.string() << "': " << ec.message();
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "sub" / "new"));
  EXPECT_FALSE(fs::exists(temp_ / "outside" / "new"));
  EXPECT_FALSE(fs::exists(temp_ / "outside" / "missing" / "hosts"));
  // The root's descriptor is the caller's.
  EXPECT_NE(::fcntl(root_fd_, F_GETFD), -1);
  // A root named with a NUL byte is refused like such a request.
  std::error_code ec;
  EXPECT_EQ(PathTraversal::OpenInRoot(root_.string() + "\0/.."s, "index.html", O_RDONLY, 0, ec),
            -1);
  EXPECT_EQ(ec, std::errc::invalid_argument);
}

TEST_F(OpenInRootTest, CreatesAndOpensInsideTheRoot) {
  for (const Way& way : kWays) {
    const fs::path name = std::string(way.name) + ".txt";
    std::error_code ec;
    {
      const Fd created(
          way.open(root_fd_, "in" / name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600, ec));
      ASSERT_GE(created.get(), 0) << way.name << ": " << ec.message();
      ASSERT_EQ(::write(created.get(), "x", 1), 1);
    }
    EXPECT_EQ(testsupport::ReadFile(root_ / "sub" / name), "x");
    EXPECT_EQ(fs::status(root_ / "sub" / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Through a link whose target exists, O_CREAT without O_EXCL opens it.
    const Fd again(way.open(root_fd_, "in" / name, O_RDONLY | O_CREAT | O_CLOEXEC, 0600, ec));
    ASSERT_GE(again.get(), 0) << way.name << ": " << ec.message();
    EXPECT_EQ(ReadAll(again.get()), "x");
  }
  // The request names the root itself in every written form, also by the way
  // up and back in and by an absolute path.
  for (const fs::path& requested :
       {fs::path(""), fs::path("."), fs::path("sub/.."), fs::path("../www"), root_}) {
    for (const Way& way : kWays) {
      std::error_code ec;
      const Fd opened(way.open(root_fd_, requested, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, ec));
      EXPECT_TRUE(SameFile(opened.get(), root_fd_))
          << way.name << " '" << requested.string() << "'";
    }
  }
  std::error_code ec;
  const Fd by_path(
      PathTraversal::OpenInRoot(temp_ / "wwwlink", "in/page.html", O_RDONLY | O_CLOEXEC, 0, ec));
  EXPECT_EQ(ReadAll(by_path.get()), "page") << ec.message();
  const Fd no_root(PathTraversal::OpenInRoot(temp_ / "nowhere", "index.html", O_RDONLY, 0, ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

// One thread keeps swapping a directory below the root with a link to a
// directory outside it; the other reads the same request by checking and then
// opening, and by OpenInRoot. Checking first leaves a window that the swap
// falls into; OpenInRoot resolves on descriptors and has none.
TEST_F(OpenInRootTest, ASwapBetweenCheckAndOpenNeverLeadsOut) {
  testsupport::WriteFile(root_ / "dir" / "file", "inside");
  testsupport::WriteFile(temp_ / "outside" / "file", "outside");
  fs::create_directory_symlink(temp_ / "outside", root_ / "prepared");

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      ::renameat2(AT_FDCWD, (root_ / "prepared").c_str(), AT_FDCWD, (root_ / "dir").c_str(),
                  RENAME_EXCHANGE);
    }
  });

  constexpr int kMaxRounds = 2'000'000;
  int rounds = 0;
  int checked_escapes = 0;
  int contained_escapes = 0;
  int contained_reads = 0;
  const fs::path joined = root_ / "dir" / "file";
  for (; rounds < kMaxRounds && (checked_escapes == 0 || rounds < 10'000); ++rounds) {
    if (PathTraversal::IsSafePath(root_, "dir/file")) {
      const Fd fd(::open(joined.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() >= 0 && ReadAll(fd.get()) == "outside") ++checked_escapes;
    }
    for (const Way& way : kWays) {
      std::error_code ec;
      const Fd fd(way.open(root_fd_, "dir/file", O_RDONLY | O_CLOEXEC, 0, ec));
      if (fd.get() < 0) continue;
      ++contained_reads;
      if (ReadAll(fd.get()) != "inside") ++contained_escapes;
    }
  }
  stop = true;
  swapper.join();

  std::printf(
      "%d rounds: check-then-open read outside %d times; OpenInRoot read %d times, outside %d "
      "times\n",
      rounds, checked_escapes, contained_reads, contained_escapes);
  EXPECT_GT(checked_escapes, 0)
      << "the swap never fell between check and open: the race was not real";
  EXPECT_GT(contained_reads, 0);
  EXPECT_EQ(contained_escapes, 0);
}

}  // namespace
