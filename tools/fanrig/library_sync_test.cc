#include "library_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failing_read_fs_test_util.h"
#include "progress_text_test_util.h"
#include "testsupport/file_util.h"
#include "testsupport/stdout_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tmpfs_mount.h"
#include "testsupport/unprivileged.h"
#include "tree_snapshot_test_util.h"

namespace {

namespace fs = std::filesystem;
using fanrig_testing::FailingSecondBlockFs;
using fanrig_testing::ProgressLine;
using fanrig_testing::TreeSnapshot;
using Tree = std::map<std::string, std::string>;

// Inode and modification time: both stay when a file is not written.
std::pair<ino_t, std::int64_t> Identity(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
  return {status.st_ino, status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
}

// Sets the modification time an hour back, so that a rewrite would show.
void Age(const fs::path& file) {
  fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
}

// The libraries of `source` in the order the library step meets them: the
// order of the directory's listing.
std::vector<std::string> ListingOrder(const fs::path& source) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    if (entry.path().extension() == ".so") names.push_back(entry.path().filename().string());
  }
  return names;
}

// The bar's drawings for 5 libraries from 0 up to `handled` of them.
std::string FifthsUpTo(int handled) {
  std::string drawn;
  for (int i = 0; i <= handled; ++i) drawn += ProgressLine(i * 6, std::to_string(i * 20));
  return handled == 5 ? drawn + "\n" : drawn;
}

class CheckSOAndCopyTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  const fs::path src_ = dir_ / "core" / "build" / "so";
  const fs::path dst_ = dir_ / "project" / "so";

  void SetUp() override { fs::create_directories(src_); }

  // Result and everything drawn on standard output; the reason in err_.
  std::pair<bool, std::string> Sync(const fs::path& source, const fs::path& destination) {
    testsupport::StdoutCapture capture;
    err_.clear();
    const bool result = CheckSOAndCopy(source, destination, &err_);
    return {result, capture.Finish()};
  }
  std::string err_;
  std::pair<bool, std::string> Sync() { return Sync(src_, dst_); }
};

// One library missing in the target, one different, one identical.
TEST_F(CheckSOAndCopyTest, CopiesMissingAndChangedLibrariesOnly) {
  testsupport::WriteFile(src_ / "liba.so", "a");
  testsupport::WriteFile(src_ / "libb.so", "b new");
  testsupport::WriteFile(src_ / "libc.so", "c");
  testsupport::WriteFile(dst_ / "libb.so", "b old");
  testsupport::WriteFile(dst_ / "libc.so", "c");
  Age(dst_ / "libb.so");
  Age(dst_ / "libc.so");
  const auto changed_before = Identity(dst_ / "libb.so");
  const auto unchanged_before = Identity(dst_ / "libc.so");

  EXPECT_EQ(Sync(),
            std::make_pair(true, ProgressLine(0, "0") + ProgressLine(10, "33") +
                                     ProgressLine(20, "67") + ProgressLine(30, "100") + "\n"));
  EXPECT_EQ(TreeSnapshot(dst_),
            (Tree{{"liba.so", "file:a"}, {"libb.so", "file:b new"}, {"libc.so", "file:c"}}));
  EXPECT_NE(Identity(dst_ / "libb.so"), changed_before);
  EXPECT_EQ(Identity(dst_ / "libc.so"), unchanged_before);
}

TEST_F(CheckSOAndCopyTest, IdenticalLibraryIsNotWritten) {
  for (const std::string content : {"", "same bytes"}) {
    testsupport::WriteFile(src_ / "libsame.so", content);
    testsupport::WriteFile(dst_ / "libsame.so", content);
    Age(dst_ / "libsame.so");
    const auto before = Identity(dst_ / "libsame.so");
    EXPECT_EQ(Sync(), std::make_pair(true, ProgressLine(0, "0") + ProgressLine(30, "100") + "\n"));
    EXPECT_EQ(Identity(dst_ / "libsame.so"), before) << '"' << content << '"';
  }
}

// Only regular files (or links to them) lying directly in the source and
// ending exactly in ".so" are libraries, and beside them the versioned ones
// ("*.so.*"): a regular file by content; a link that leads, name by name
// inside the directory, to a library carried over, as a link; any other link
// as the content it leads to, or not at all.
TEST_F(CheckSOAndCopyTest, LibrariesAndVersionedLibrariesAreCarriedOver) {
  testsupport::WriteFile(src_ / "y.so" / "inside.so", "y");
  testsupport::WriteFile(src_ / ".so", "dot");
  testsupport::WriteFile(src_ / "z.SO", "z");
  testsupport::WriteFile(src_ / "nested" / "libn.so", "n");
  testsupport::WriteFile(src_ / "libr.so", "r");
  fs::create_directory_symlink("y.so", src_ / "dir-link.so");
  // A chain as a library built with a version leaves it.
  testsupport::WriteFile(src_ / "libx.so.1.2.3", "x123");
  fs::create_symlink("libx.so.1.2.3", src_ / "libx.so.1");
  fs::create_symlink("libx.so.1", src_ / "libx.so");
  fs::create_symlink("libr.so", src_ / "libr.so.7");
  // Links that lead out of the directory, or to a name not carried over.
  testsupport::WriteFile(dir_ / "outside" / "libo.so.2", "o");
  fs::create_symlink("../../../outside/libo.so.2", src_ / "libout.so.2");
  fs::create_symlink(dir_ / "outside" / "libo.so.2", src_ / "libabs.so.2");
  testsupport::WriteFile(src_ / "libext-real", "e");
  fs::create_symlink("libext-real", src_ / "libext.so.1");
  // Entries that are carried over in no way.
  fs::create_symlink("libnothing.so.3", src_ / "libdangling.so.3");
  fs::create_symlink("libloop.so.2", src_ / "libloop.so.1");
  fs::create_symlink("libloop.so.1", src_ / "libloop.so.2");
  fs::create_directory(src_ / "libdir.so.4");
  testsupport::WriteFile(src_ / ".hidden.so.1", "h");
  testsupport::WriteFile(src_ / "libtrail.so.", "t");

  const auto [synced, drawn] = Sync();
  EXPECT_TRUE(synced) << err_;
  EXPECT_TRUE(drawn.ends_with(ProgressLine(30, "100") + "\n")) << drawn;
  EXPECT_EQ(TreeSnapshot(dst_), (Tree{{"libr.so", "file:r"},
                                      {"libr.so.7", "link:libr.so"},
                                      {"libx.so", "file:x123"},
                                      {"libx.so.1", "link:libx.so.1.2.3"},
                                      {"libx.so.1.2.3", "file:x123"},
                                      {"libout.so.2", "file:o"},
                                      {"libabs.so.2", "file:o"},
                                      {"libext.so.1", "file:e"}}));
}

// Watches one file for being opened, under whatever name. Its closes are
// watched too: the kernel folds an event into the one queued just before it
// when they are alike, and an open then a close then an open never are.
class OpenCounter {
 public:
  explicit OpenCounter(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE), 0) << file;
  }
  ~OpenCounter() { ::close(fd_); }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  // The opens seen since the last call.
  int Take() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return opens;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) != 0) ++opens;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

// Three names of one library (the file, a link to it and a hard link): with
// their copies in place the library is read once, and no name waits for a
// claim the step itself holds; missing copies are each written from it;
// a copy that differs is found and replaced whichever name it has.
TEST_F(CheckSOAndCopyTest, NamesOfOneFileAreReadOnce) {
  const std::string content(300000, 'a');
  testsupport::WriteFile(src_ / "liba.so", content);
  fs::create_symlink("liba.so", src_ / "liblink.so");
  fs::create_hard_link(src_ / "liba.so", src_ / "libhard.so");
  OpenCounter opens(src_ / "liba.so");
  const Tree all_equal = {{"liba.so", "file:" + content},
                          {"libhard.so", "file:" + content},
                          {"liblink.so", "file:" + content}};

  EXPECT_TRUE(Sync().first) << err_;  // the copies absent
  EXPECT_EQ(TreeSnapshot(dst_), all_equal);
  EXPECT_EQ(opens.Take(), 3);

  fs::remove(src_ / "libhard.so");  // a new identity: nothing this process computed applies
  fs::create_hard_link(src_ / "liba.so", src_ / "libhard.so");
  opens.Take();
  EXPECT_TRUE(Sync().first) << err_;  // the copies present and equal
  EXPECT_EQ(TreeSnapshot(dst_), all_equal);
  EXPECT_EQ(opens.Take(), 1);

  // One copy differs (same size) while the others are equal, at each place in
  // the listing: the first name's reading stops there, the others still decide.
  for (const char* changed : {"liba.so", "liblink.so", "libhard.so"}) {
    std::string other = content;
    other[200000] = 'b';
    testsupport::WriteFile(dst_ / changed, other);
    fs::remove(src_ / "libhard.so");
    fs::create_hard_link(src_ / "liba.so", src_ / "libhard.so");
    EXPECT_TRUE(Sync().first) << err_;
    EXPECT_EQ(TreeSnapshot(dst_), all_equal) << changed;
  }
}

// The versioned entries of a dependent as the step finds and leaves them:
// what the step wrote is its own until somebody changes it, and goes when the
// core no longer has it; anything else stays.
TEST_F(CheckSOAndCopyTest, StaleVersionedEntriesGoOnlyWhenTheStepPutThemThere) {
  QuickCheckRecord record(dir_ / "project");
  // What a run remembers becomes what the next one finds stored.
  const auto sync = [&] {
    record.Start();
    testsupport::StdoutCapture quiet;
    err_.clear();
    const bool synced = CheckSOAndCopy(src_, dst_, &record, &err_);
    std::vector<std::pair<std::string, RememberedPair>> pairs;
    record.ForEachRunPair([&](std::string_view key, const RememberedPair& pair) {
      pairs.emplace_back(std::string(key), pair);
    });
    record.SetStored(record.run_moment(), std::move(pairs));
    return synced;
  };
  testsupport::WriteFile(src_ / "libver.so.1.2.3", "v123");
  fs::create_symlink("libver.so.1.2.3", src_ / "libver.so.1");
  fs::create_symlink("libver.so.1", src_ / "libver.so");
  testsupport::WriteFile(dst_ / "libmine.so.1", "the user's");
  ASSERT_TRUE(sync()) << err_;
  const ino_t link_inode = Identity(dst_ / "libver.so.1").first;
  ASSERT_TRUE(sync()) << err_;  // unchanged: the link is not made again
  EXPECT_EQ(Identity(dst_ / "libver.so.1").first, link_inode);

  // A new release: the link moves, the new file comes, the old one goes.
  fs::remove(src_ / "libver.so.1.2.3");
  testsupport::WriteFile(src_ / "libver.so.1.3.0", "v130");
  fs::remove(src_ / "libver.so.1");
  fs::create_symlink("libver.so.1.3.0", src_ / "libver.so.1");
  // The user's equal copy of a versioned file the core then drops stays.
  testsupport::WriteFile(src_ / "libold.so.5", "old");
  testsupport::WriteFile(dst_ / "libold.so.5", "old");
  EXPECT_TRUE(sync()) << err_;
  EXPECT_EQ(TreeSnapshot(dst_), (Tree{{"libmine.so.1", "file:the user's"},
                                      {"libold.so.5", "file:old"},
                                      {"libver.so", "file:v130"},
                                      {"libver.so.1", "link:libver.so.1.3.0"},
                                      {"libver.so.1.3.0", "file:v130"}}));

  // Written by the step, then changed by somebody: it is theirs now.
  testsupport::WriteFile(src_ / "libtouched.so.2", "t");
  EXPECT_TRUE(sync()) << err_;
  testsupport::WriteFile(dst_ / "libtouched.so.2", "changed by hand");
  fs::remove(src_ / "libtouched.so.2");
  fs::remove(src_ / "libold.so.5");
  fs::remove(src_ / "libver.so.1");
  fs::remove(src_ / "libver.so.1.3.0");
  fs::remove(src_ / "libver.so");
  EXPECT_TRUE(sync()) << err_;
  EXPECT_EQ(TreeSnapshot(dst_), (Tree{{"libmine.so.1", "file:the user's"},
                                      {"libold.so.5", "file:old"},
                                      {"libtouched.so.2", "file:changed by hand"},
                                      {"libver.so", "file:v130"}}));
}

// A step that fails keeps knowing what it wrote before: a later run still
// removes it once the core drops it.
TEST_F(CheckSOAndCopyTest, AFailedStepKeepsWhatItWroteAsItsOwn) {
  QuickCheckRecord record(dir_ / "project");
  const auto sync = [&] {
    record.Start();
    testsupport::StdoutCapture quiet;
    err_.clear();
    const bool synced = CheckSOAndCopy(src_, dst_, &record, &err_);
    std::vector<std::pair<std::string, RememberedPair>> pairs;
    record.ForEachRunPair([&](std::string_view key, const RememberedPair& pair) {
      pairs.emplace_back(std::string(key), pair);
    });
    record.SetStored(record.run_moment(), std::move(pairs));
    return synced;
  };
  testsupport::WriteFile(src_ / "libv.so.1", "v1");
  ASSERT_TRUE(sync()) << err_;
  // A directory where a library's copy belongs fails every later step.
  testsupport::WriteFile(src_ / "libblocked.so", "b");
  fs::create_directories(dst_ / "libblocked.so");
  EXPECT_FALSE(sync());
  EXPECT_FALSE(sync());
  fs::remove(dst_ / "libblocked.so");
  fs::remove(src_ / "libv.so.1");
  EXPECT_TRUE(sync()) << err_;
  EXPECT_EQ(TreeSnapshot(dst_), (Tree{{"libblocked.so", "file:b"}}));
}

TEST_F(CheckSOAndCopyTest, NoLibrariesDrawsNothingButCreatesTheDestination) {
  testsupport::WriteFile(src_ / "readme", "no libraries here");
  EXPECT_EQ(Sync(), std::make_pair(true, std::string()));
  EXPECT_TRUE(fs::is_directory(dst_));
  EXPECT_EQ(TreeSnapshot(dst_), Tree{});
}

TEST_F(CheckSOAndCopyTest, MissingOrNonDirectorySourceFails) {
  testsupport::WriteFile(dir_ / "file.so", "a file");
  const std::pair<const char*, const char*> cases[] = {
      {"missing", ": cannot read: No such file or directory"},
      {"file.so", ": cannot list: Not a directory"},
  };
  for (const auto& [name, reason] : cases) {
    EXPECT_EQ(Sync(dir_ / name, dst_), std::make_pair(false, std::string())) << name;
    EXPECT_EQ(err_, (dir_ / name).string() + reason);
  }
  EXPECT_FALSE(fs::exists(dst_));
}

// The first copy into a destination that is a file fails after the bar at 0.
TEST_F(CheckSOAndCopyTest, DestinationThatIsAFileFails) {
  testsupport::WriteFile(src_ / "liba.so", "a");
  testsupport::WriteFile(dst_, "a file");
  EXPECT_EQ(Sync(), std::make_pair(false, ProgressLine(0, "0")));
  EXPECT_EQ(err_, (dst_ / "liba.so").string() + ": cannot write: Not a directory");
  EXPECT_EQ(testsupport::ReadFile(dst_), "a file");
}

// A dependent that has the old library open or mapped keeps reading the old
// bytes; the new library is a new file with the source's permissions.
TEST_F(CheckSOAndCopyTest, MappedOldLibraryKeepsItsContent) {
  const std::string old_bytes(8192, 'o');
  testsupport::WriteFile(src_ / "libm.so", std::string(20000, 'n'));
  fs::permissions(src_ / "libm.so", fs::perms(0755));
  testsupport::WriteFile(dst_ / "libm.so", old_bytes);
  fs::permissions(dst_ / "libm.so", fs::perms(0644));
  const auto before = Identity(dst_ / "libm.so");
  const int fd = ::open((dst_ / "libm.so").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, old_bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);

  EXPECT_TRUE(Sync().first);
  EXPECT_EQ(std::string(static_cast<const char*>(mapped), old_bytes.size()), old_bytes);
  std::string read_back(old_bytes.size() + 1, '\0');
  EXPECT_EQ(::pread(fd, read_back.data(), read_back.size(), 0),
            static_cast<ssize_t>(old_bytes.size()));
  EXPECT_EQ(read_back.substr(0, old_bytes.size()), old_bytes);
  EXPECT_NE(Identity(dst_ / "libm.so").first, before.first);
  EXPECT_EQ(testsupport::ReadFile(dst_ / "libm.so"), std::string(20000, 'n'));
  EXPECT_EQ(fs::status(dst_ / "libm.so").permissions(), fs::perms(0755));
  ::munmap(mapped, old_bytes.size());
  ::close(fd);
}

TEST_F(CheckSOAndCopyTest, DeniedPermissionFailsWithoutCopying) {
  testsupport::WriteFile(src_ / "liba.so", "new");
  struct Case {
    const char* name;
    fs::perms destination_mode, target_mode;
    std::string old_content, err;
  };
  const std::string target = (dst_ / "liba.so").string();
  const Case cases[] = {
      // The target cannot be read, so it cannot be compared; the directory
      // would allow a copy, yet none is made, even when the sizes differ.
      {"unreadable target", fs::perms(0777), fs::perms(0600), "old",
       target + ": cannot read: Permission denied"},
      {"unreadable target of another size", fs::perms(0777), fs::perms(0600), "older",
       target + ": cannot read: Permission denied"},
      // The target could be overwritten in place, but nothing can be created
      // beside it.
      {"unwritable directory", fs::perms(0755), fs::perms(0666), "old",
       target + ": cannot write: Permission denied"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dst_);
    testsupport::WriteFile(dst_ / "liba.so", c.old_content);
    fs::permissions(dst_ / "liba.so", c.target_mode);
    fs::permissions(dst_, c.destination_mode);
    EXPECT_EQ(testsupport::RunAsNobody([&] {
                testsupport::StdoutCapture quiet;
                std::string err;
                if (CheckSOAndCopy(src_, dst_, &err)) return 1;
                if (err == c.err) return 0;
                std::fprintf(stderr, "unexpected reason: %s\n", err.c_str());
                return 2;
              }),
              0)
        << c.name;
    EXPECT_EQ(TreeSnapshot(dst_), (Tree{{"liba.so", "file:" + c.old_content}})) << c.name;
  }
}

// An entry whose type cannot be determined (a dangling link) fails the pass
// when another entry follows it in the listing; as the last entry it is simply
// no library.
TEST_F(CheckSOAndCopyTest, UndeterminableEntryFailsOnlyWhenAnotherFollows) {
  fs::create_symlink("missing", src_ / "libdangling.so");
  EXPECT_EQ(Sync(), std::make_pair(true, std::string()));

  testsupport::WriteFile(src_ / "libreal.so", "real");
  std::vector<std::string> order;
  for (const auto& entry : fs::directory_iterator(src_)) order.push_back(entry.path().filename());
  const bool dangling_last = order.back() == "libdangling.so";
  fs::remove_all(dst_);
  EXPECT_EQ(Sync(), std::make_pair(dangling_last, dangling_last ? ProgressLine(0, "0") +
                                                                      ProgressLine(30, "100") + "\n"
                                                                : std::string()));
  if (!dangling_last) {
    EXPECT_EQ(err_,
              (src_ / "libdangling.so").string() + ": cannot read: No such file or directory");
  }
}

// Only regular files with a temporary name, as a killed run leaves them, go; near misses, links and
// directories with such names, and the libraries themselves stay.
TEST_F(CheckSOAndCopyTest, RemovesLeftoverTemporariesAndNothingElse) {
  const fs::path& so = dst_;
  testsupport::WriteFile(src_ / "libkavo.so", "libkavo.so");
  for (const char* name : {".libkavo.so.fanrig-Ab9xZ0", ".libnet.so.fanrig-000000"}) {
    testsupport::WriteFile(so / name, "left by a killed run");
  }
  const std::vector<std::string> kept = {
      "libkavo.so",
      ".libkavo.so.fanrig-Ab9xZ",
      ".libkavo.so.fanrig-Ab9xZ01",
      "libkavo.so.fanrig-Ab9xZ0",
      ".libkavo.so.fanrig-Ab9_Z0",
      ".fanrig-Ab9xZ0",
      ".libkavo.so.fanrig-Ab9xZ0.bak",
  };
  for (const std::string& name : kept) testsupport::WriteFile(so / name, name);
  fs::create_directory(so / ".dir.fanrig-Ab9xZ0");
  fs::create_symlink("libkavo.so", so / ".link.fanrig-Ab9xZ0");
  std::map<std::string, std::string> expected = TreeSnapshot(so);
  expected.erase(".libkavo.so.fanrig-Ab9xZ0");
  expected.erase(".libnet.so.fanrig-000000");

  EXPECT_TRUE(Sync().first) << err_;
  EXPECT_EQ(TreeSnapshot(so), expected);
}

// A copy that is no regular file fails the step, whatever its size, and an
// unreadable one is never waited for.
TEST_F(CheckSOAndCopyTest, CopyThatIsNoRegularFileFails) {
  testsupport::WriteFile(src_ / "liba.so", "a");
  struct Case {
    const char* name;
    std::string reason;
  };
  fs::create_directories(dst_ / "directory" / "liba.so");
  fs::create_directories(dst_ / "fifo");
  ASSERT_EQ(::mkfifo((dst_ / "fifo" / "liba.so").c_str(), 0644), 0);
  const Case cases[] = {{"directory", ": cannot read: Is a directory"},
                        {"fifo", ": cannot read: not a regular file"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Sync(src_, dst_ / c.name), std::make_pair(false, ProgressLine(0, "0"))) << c.name;
    EXPECT_EQ(err_, (dst_ / c.name / "liba.so").string() + c.reason);
  }
}

// A library and its copy of the same size are read side by side in blocks;
// a difference in the first block or only in the very last byte has the
// library copied, and equal content over several blocks leaves the copy alone.
TEST_F(CheckSOAndCopyTest, SameSizeCopyIsComparedToItsLastByte) {
  std::string library(3 * (1 << 20) + 12345, '\0');
  for (std::size_t i = 0; i < library.size(); ++i) library[i] = static_cast<char>(i * 7 % 253);
  std::string first_block_differs = library, last_byte_differs = library;
  first_block_differs[100] ^= 1;
  last_byte_differs.back() ^= 1;
  const std::pair<const char*, const std::string*> cases[] = {
      {"first block differs", &first_block_differs},
      {"last byte differs", &last_byte_differs},
      {"equal", &library},
  };
  testsupport::WriteFile(src_ / "libbig.so", library);
  for (const auto& [name, old_content] : cases) {
    testsupport::WriteFile(dst_ / "libbig.so", *old_content);
    Age(dst_ / "libbig.so");
    const auto before = Identity(dst_ / "libbig.so");
    EXPECT_EQ(Sync(), std::make_pair(true, ProgressLine(0, "0") + ProgressLine(30, "100") + "\n"))
        << name;
    EXPECT_EQ(testsupport::ReadFile(dst_ / "libbig.so"), library) << name;
    EXPECT_EQ(Identity(dst_ / "libbig.so") == before, old_content == &library) << name;
  }
}

// A library that fails to read part-way fails the step with its reason, even
// when its copy already differs within the first block; the copy stays.
TEST_F(CheckSOAndCopyTest, LibraryReadErrorPartWayFails) {
  fs::create_directory(dir_ / "mnt");
  FailingSecondBlockFs file_system(dir_ / "mnt");
  if (!file_system.mounted()) GTEST_SKIP() << file_system.reason();
  fs::create_symlink(file_system.file(), src_ / "libfail.so");
  const std::string readable(FailingSecondBlockFs::kReadable, 'k');
  const std::string rest(FailingSecondBlockFs::kFileSize - FailingSecondBlockFs::kReadable, 'r');
  for (const std::string& old_content : {readable + rest, "x" + readable.substr(1) + rest}) {
    testsupport::WriteFile(dst_ / "libfail.so", old_content);
    EXPECT_EQ(Sync(), std::make_pair(false, ProgressLine(0, "0")));
    EXPECT_EQ(err_, (src_ / "libfail.so").string() + ": cannot read: Input/output error");
    EXPECT_EQ(testsupport::ReadFile(dst_ / "libfail.so"), old_content);
  }
}

// A library's digest is reused within the process only while its file is the
// same one: rewritten in place with the same size and its modification time
// set back, it is hashed again and copied. A copy is always hashed afresh.
TEST_F(CheckSOAndCopyTest, DigestIsReusedOnlyForTheSameFile) {
  const std::string first(70000, 'a');
  std::string second = first;
  second[40000] = 'b';
  testsupport::WriteFile(src_ / "libcached.so", first);
  testsupport::WriteFile(dst_ / "libcached.so", first);
  EXPECT_TRUE(Sync().first) << err_;

  // Same size, same modification time, other content.
  const auto modified = fs::last_write_time(src_ / "libcached.so");
  testsupport::WriteFile(src_ / "libcached.so", second);
  fs::last_write_time(src_ / "libcached.so", modified);
  EXPECT_TRUE(Sync().first) << err_;
  EXPECT_EQ(testsupport::ReadFile(dst_ / "libcached.so"), second);

  // The library unchanged, its copy changed (same size). The run before, with
  // both equal, computes the library's digest in full and keeps it.
  EXPECT_TRUE(Sync().first) << err_;
  testsupport::WriteFile(dst_ / "libcached.so", first);
  EXPECT_TRUE(Sync().first) << err_;
  EXPECT_EQ(testsupport::ReadFile(dst_ / "libcached.so"), second);

  // Another file at the library's name with the first content.
  fs::remove(src_ / "libcached.so");
  testsupport::WriteFile(src_ / "libcached.so", first);
  EXPECT_TRUE(Sync().first) << err_;
  EXPECT_EQ(testsupport::ReadFile(dst_ / "libcached.so"), first);
}

// Five changed libraries, the third in the listing failing: the two before it
// land, it and the two after it keep their old state, the reason names it,
// and no temporary file is left beside them.
TEST_F(CheckSOAndCopyTest, FailureAmongSeveralLandsTheLibrariesBeforeIt) {
  for (int i = 0; i < 5; ++i) {
    const std::string name = "lib" + std::to_string(i) + ".so";
    testsupport::WriteFile(src_ / name, "new " + std::to_string(i));
    testsupport::WriteFile(dst_ / name, "old " + std::to_string(i));
  }
  const std::vector<std::string> order = ListingOrder(src_);
  ASSERT_EQ(order.size(), 5U);
  fs::remove(dst_ / order[2]);
  fs::create_directory(dst_ / order[2]);

  EXPECT_EQ(Sync(), std::make_pair(false, FifthsUpTo(2)));
  EXPECT_EQ(err_, (dst_ / order[2]).string() + ": cannot read: Is a directory");
  Tree expected{{order[2], "dir"}};
  for (const int i : {0, 1, 3, 4}) {
    const std::string number = order[i].substr(3, 1);
    expected[order[i]] = "file:" + std::string(i < 2 ? "new " : "old ") + number;
  }
  EXPECT_EQ(TreeSnapshot(dst_), expected);
}

// On a full disk the outcome is the one of copying one library at a time:
// where there is room for one new copy beside the old ones, every library
// lands; where a library cannot fit at all, those before it land and the
// reason names it. No temporary file is left behind.
TEST_F(CheckSOAndCopyTest, FullDiskLandsWhatFitsOneCopyAtATime) {
  const fs::path mount_point = dir_ / "small";
  fs::create_directory(mount_point);
  const fs::path dst = mount_point / "so";
  constexpr std::size_t kOtherKib = 256;  // every library but libbig.so, and every old copy
  struct Case {
    const char* name;
    std::size_t disk_kib;
    std::size_t big_kib;  // the size of libbig.so
    bool fits;
  };
  const Case cases[] = {
      // Four old copies of 256 KiB and one new one fit; two new ones do not.
      {"room for one new copy at a time", 1400, kOtherKib, true},
      {"a library larger than the disk", 1400, 2048, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(src_);
    fs::create_directories(src_);
    const testsupport::TmpfsMount disk(mount_point, c.disk_kib * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    for (const char* stem : {"liba", "libb", "libc", "libbig"}) {
      const std::size_t kib = std::string(stem) == "libbig" ? c.big_kib : kOtherKib;
      testsupport::WriteFile(src_ / (std::string(stem) + ".so"), std::string(kib * 1024, 'n'));
      testsupport::WriteFile(dst / (std::string(stem) + ".so"), std::string(kOtherKib * 1024, 'o'));
    }
    const std::vector<std::string> order = ListingOrder(src_);
    const auto big = static_cast<std::size_t>(std::find(order.begin(), order.end(), "libbig.so") -
                                              order.begin());

    testsupport::StdoutCapture quiet;
    std::string err;
    EXPECT_EQ(CheckSOAndCopy(src_, dst, &err), c.fits) << err;
    Tree expected;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const bool landed = c.fits || i < big;
      const std::size_t kib = order[i] == "libbig.so" ? c.big_kib : kOtherKib;
      expected[order[i]] =
          "file:" + (landed ? std::string(kib * 1024, 'n') : std::string(kOtherKib * 1024, 'o'));
    }
    EXPECT_EQ(TreeSnapshot(dst), expected);
    if (!c.fits) {
      EXPECT_EQ(err, (dst / "libbig.so").string() + ": cannot write: No space left on device");
    }
  }
}

}  // namespace
