#include "file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tmpfs_mount.h"
#include "testsupport/unprivileged.h"
#include "tree_snapshot_test_util.h"

namespace {

namespace fs = std::filesystem;
using fanrig_testing::TreeSnapshot;

fs::perms Mode(const fs::path& file) { return fs::status(file).permissions(); }

// Source files live in "in", the destination in "out", so that anything left
// beside the destination shows in a snapshot of "out".
class ReplaceFileWithCopyTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  const fs::path in_ = dir_ / "in";
  const fs::path out_ = dir_ / "out";
  void SetUp() override {
    fs::create_directory(in_);
    fs::create_directory(out_);
  }
};

TEST_F(ReplaceFileWithCopyTest, WritesContentAndPermissionsOfTheSource) {
  struct Case {
    const char* name;
    fs::perms mode;
    bool destination_exists;
    bool source_is_link;
  };
  const Case cases[] = {
      {"new.h", fs::perms(0644), false, false},
      {"old.h", fs::perms(0600), true, false},
      {"libexec.so", fs::perms(0755), true, false},
      {"readonly.h", fs::perms(0444), true, false},
      {"through-link.so", fs::perms(0750), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path real = in_ / (std::string(c.name) + ".real");
    testsupport::WriteFile(real, std::string("content of ") + c.name);
    fs::permissions(real, c.mode);
    fs::path source = real;
    if (c.source_is_link) {
      source = in_ / c.name;
      fs::create_symlink(real.filename(), source);
    }
    const fs::path destination = out_ / c.name;
    if (c.destination_exists) testsupport::WriteFile(destination, "previous, longer content");

    std::string err;
    EXPECT_TRUE(ReplaceFileWithCopy(source, destination, ReplaceOptions{}, &err)) << err;
    EXPECT_FALSE(fs::is_symlink(destination));
    EXPECT_EQ(testsupport::ReadFile(destination), std::string("content of ") + c.name);
    EXPECT_EQ(Mode(destination), c.mode);
  }
  // Nothing but the destinations is left behind.
  EXPECT_EQ(TreeSnapshot(out_).size(), std::size(cases));
}

// A link at the destination is itself replaced; what it pointed to is not written.
TEST_F(ReplaceFileWithCopyTest, ReplacesALinkAtTheDestinationNotItsTarget) {
  testsupport::WriteFile(in_ / "new", "new");
  testsupport::WriteFile(dir_ / "elsewhere", "keep me");
  fs::create_symlink(dir_ / "elsewhere", out_ / "lib.so");
  std::string err;
  ASSERT_TRUE(ReplaceFileWithCopy(in_ / "new", out_ / "lib.so", ReplaceOptions{}, &err)) << err;
  EXPECT_EQ(TreeSnapshot(out_), (std::map<std::string, std::string>{{"lib.so", "file:new"}}));
  EXPECT_EQ(testsupport::ReadFile(dir_ / "elsewhere"), "keep me");
}

// A link is put in place of whatever stood there, holding its target as
// given; a directory stays, with the reason, and no temporary is left.
TEST_F(ReplaceFileWithCopyTest, ReplaceWithLinkPutsTheLinkInPlace) {
  testsupport::WriteFile(out_ / "libv.so.1", "a file");
  fs::create_symlink("libv.so.1.0", out_ / "libw.so.1");
  fs::create_directories(out_ / "libd.so.1" / "inside");
  std::string err;
  for (const char* name : {"libv.so.1", "libw.so.1", "libnew.so.1"}) {
    EXPECT_TRUE(ReplaceWithLink("libv.so.1.2.3", out_ / name, &err)) << err;
  }
  EXPECT_FALSE(ReplaceWithLink("libv.so.1.2.3", out_ / "libd.so.1", &err));
  EXPECT_EQ(err, (out_ / "libd.so.1").string() + ": cannot write: Is a directory");
  EXPECT_EQ(TreeSnapshot(out_),
            (std::map<std::string, std::string>{{"libd.so.1", "dir"},
                                                {"libd.so.1/inside", "dir"},
                                                {"libnew.so.1", "link:libv.so.1.2.3"},
                                                {"libv.so.1", "link:libv.so.1.2.3"},
                                                {"libw.so.1", "link:libv.so.1.2.3"}}));
}

// Every failure leaves the destination's directory exactly as it was.
TEST_F(ReplaceFileWithCopyTest, FailureLeavesTheDestinationDirectoryUnchanged) {
  testsupport::WriteFile(in_ / "source", "new content");
  testsupport::WriteFile(out_ / "existing", "old content");
  fs::create_directory(out_ / "a-directory");
  testsupport::WriteFile(out_ / "a-directory" / "inside", "x");
  struct Case {
    fs::path source, destination;
    std::string err;
  };
  const Case cases[] = {
      {in_ / "missing", out_ / "existing",
       (in_ / "missing").string() + ": cannot read: No such file or directory"},
      {in_, out_ / "existing", in_.string() + ": cannot read: Is a directory"},
      {in_ / "source", out_ / "a-directory",
       (out_ / "a-directory").string() + ": cannot write: Is a directory"},
      {in_ / "source", out_ / "missing" / "file",
       (out_ / "missing" / "file").string() + ": cannot write: No such file or directory"},
      {in_ / "source", out_ / "existing" / "file",
       (out_ / "existing" / "file").string() + ": cannot write: Not a directory"},
  };
  const auto before = TreeSnapshot(out_);
  for (const Case& c : cases) {
    std::string err;
    EXPECT_FALSE(ReplaceFileWithCopy(c.source, c.destination, ReplaceOptions{}, &err));
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(TreeSnapshot(out_), before) << c.err;
  }
}

TEST_F(ReplaceFileWithCopyTest, DeniedPermissionLeavesTheDestinationUnchanged) {
  testsupport::WriteFile(in_ / "readable", "new content");
  testsupport::WriteFile(in_ / "unreadable", "secret");
  fs::permissions(in_ / "unreadable", fs::perms(0600));
  testsupport::WriteFile(out_ / "existing", "old content");
  fs::permissions(out_ / "existing", fs::perms(0666));  // writable in place, but not replaceable
  fs::create_directory(out_ / "open");
  fs::permissions(out_ / "open", fs::perms(0777));
  testsupport::WriteFile(out_ / "open" / "existing", "old content");
  fs::permissions(out_ / "open" / "existing", fs::perms(0666));
  const auto before = TreeSnapshot(out_);

  struct Case {
    fs::path source, destination;
    std::string err;
  };
  const Case cases[] = {
      // "out" is not writable by the unprivileged user: no temporary file can be made there.
      {in_ / "readable", out_ / "existing",
       (out_ / "existing").string() + ": cannot write: Permission denied"},
      {in_ / "unreadable", out_ / "open" / "existing",
       (in_ / "unreadable").string() + ": cannot read: Permission denied"},
  };
  for (const Case& c : cases) {
    // The child reports whether it failed with exactly the expected reason.
    EXPECT_EQ(testsupport::RunAsNobody([&] {
                std::string err;
                return !ReplaceFileWithCopy(c.source, c.destination, ReplaceOptions{}, &err) &&
                               err == c.err
                           ? 0
                           : 1;
              }),
              0)
        << c.err;
  }
  EXPECT_EQ(TreeSnapshot(out_), before);
}

// A disk that fills up during the copy leaves the old file (or none) and no temporary.
TEST_F(ReplaceFileWithCopyTest, FullDiskLeavesThePreviousFileAndNoTemporary) {
  testsupport::TmpfsMount disk(out_, std::size_t{64} * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  testsupport::WriteFile(in_ / "large.so", std::string(std::size_t{256} * 1024, 'n'));
  testsupport::WriteFile(out_ / "large.so", std::string(std::size_t{16} * 1024, 'o'));
  const auto before = TreeSnapshot(out_);
  for (const bool durable : {true, false}) {
    for (const char* destination : {"large.so", "fresh.so"}) {
      ReplaceOptions options;
      options.durable = durable;
      std::string err;
      EXPECT_FALSE(ReplaceFileWithCopy(in_ / "large.so", out_ / destination, options, &err));
      EXPECT_EQ(err, (out_ / destination).string() + ": cannot write: No space left on device");
      EXPECT_EQ(TreeSnapshot(out_), before) << destination;
    }
  }
  // Across file systems the in-kernel copy gives way to a plain one.
  testsupport::WriteFile(in_ / "small.so", std::string(std::size_t{20} * 1024, 's'));
  std::string err;
  EXPECT_TRUE(ReplaceFileWithCopy(in_ / "small.so", out_ / "large.so", ReplaceOptions{}, &err))
      << err;
  EXPECT_EQ(testsupport::ReadFile(out_ / "large.so"), std::string(std::size_t{20} * 1024, 's'));
}

TEST_F(ReplaceFileWithCopyTest, LongNameStillGetsATemporaryBesideIt) {
  const std::string name(255, 'h');
  testsupport::WriteFile(in_ / "source", "content");
  std::string err;
  EXPECT_TRUE(ReplaceFileWithCopy(in_ / "source", out_ / name, ReplaceOptions{}, &err)) << err;
  EXPECT_EQ(TreeSnapshot(out_), (std::map<std::string, std::string>{{name, "file:content"}}));
}

// Timestamps in nanoseconds, for comparing modification times exactly.
std::int64_t ModifiedNs(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
  return status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
}

FileIdentity IdentityOf(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
  return FileIdentity(status);
}

// The previous file's time comes back only while the source is the very file
// that was compared: rewritten since (even with its size and time set back) or
// replaced by another file, it gives a fresh time.
TEST_F(ReplaceFileWithCopyTest, PreviousTimeOnlyForTheComparedSource) {
  const timespec long_ago{1000000000, 5};
  const std::int64_t long_ago_ns = 1000000000LL * 1000000000LL + 5;
  const auto copy = [&](const FileIdentity& compared) {
    const PreviousFile previous{long_ago, compared};
    ReplaceOptions options;
    options.durable = false;
    options.previous = &previous;
    std::string err;
    EXPECT_TRUE(ReplaceFileWithCopy(in_ / "header.h", out_ / "header.h", options, &err)) << err;
    return ModifiedNs(out_ / "header.h");
  };
  testsupport::WriteFile(in_ / "header.h", "same");
  const FileIdentity compared = IdentityOf(in_ / "header.h");
  EXPECT_EQ(copy(compared), long_ago_ns);

  const auto modified = fs::last_write_time(in_ / "header.h");
  testsupport::WriteFile(in_ / "header.h", "diff");
  fs::last_write_time(in_ / "header.h", modified);
  EXPECT_NE(copy(compared), long_ago_ns);

  fs::remove(in_ / "header.h");
  testsupport::WriteFile(in_ / "header.h", "same");
  EXPECT_NE(copy(compared), long_ago_ns);
  EXPECT_EQ(copy(IdentityOf(in_ / "header.h")), long_ago_ns);
  EXPECT_EQ(testsupport::ReadFile(out_ / "header.h"), "same");
}

TEST(TemporaryNameTest, MatchesOnlyTheTemporaryPatternExactly) {
  const std::string long_name = "." + std::string(240, 'l') + ".fanrig-Ab9xZ0";
  for (const std::string& name :
       std::vector<std::string>{".libkavo.so.fanrig-Ab9xZ0", ".x.fanrig-000000", long_name}) {
    EXPECT_TRUE(IsTemporaryName(name)) << name;
  }
  for (const std::string& name : std::vector<std::string>{
           "libkavo.so.fanrig-Ab9xZ0",    // no leading dot
           ".fanrig-Ab9xZ0",              // no name
           "..fanrig-Ab9xZ0x",            // seven characters
           ".libkavo.so.fanrig-Ab9xZ",    // five characters
           ".libkavo.so.fanrig-Ab9-Z0",   // not alphanumeric
           ".libkavo.so.fanrig-Ab9 Z0",   //
           ".libkavo.so.fanrog-Ab9xZ0",   // another marker
           ".libkavo.so.fanrig-Ab9xZ0~",  // a suffix after it
           ".libkavo.so",                 //
           long_name + "x",               // longer than a file name can be
       }) {
    EXPECT_FALSE(IsTemporaryName(name)) << name;
  }
}

}  // namespace
