#include "file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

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

    std::error_code error;
    EXPECT_TRUE(ReplaceFileWithCopy(source, destination, error)) << error.message();
    EXPECT_FALSE(error);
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
  std::error_code error;
  ASSERT_TRUE(ReplaceFileWithCopy(in_ / "new", out_ / "lib.so", error)) << error.message();
  EXPECT_EQ(TreeSnapshot(out_), (std::map<std::string, std::string>{{"lib.so", "file:new"}}));
  EXPECT_EQ(testsupport::ReadFile(dir_ / "elsewhere"), "keep me");
}

// Every failure leaves the destination's directory exactly as it was.
TEST_F(ReplaceFileWithCopyTest, FailureLeavesTheDestinationDirectoryUnchanged) {
  testsupport::WriteFile(in_ / "source", "new content");
  testsupport::WriteFile(out_ / "existing", "old content");
  fs::create_directory(out_ / "a-directory");
  testsupport::WriteFile(out_ / "a-directory" / "inside", "x");
  struct Case {
    const char* name;
    fs::path source, destination;
  };
  const Case cases[] = {
      {"source missing", in_ / "missing", out_ / "existing"},
      {"source is a directory", in_, out_ / "existing"},
      {"destination is a directory", in_ / "source", out_ / "a-directory"},
      {"destination's directory missing", in_ / "source", out_ / "missing" / "file"},
      {"destination's directory is a file", in_ / "source", out_ / "existing" / "file"},
  };
  const auto before = TreeSnapshot(out_);
  for (const Case& c : cases) {
    std::error_code error;
    EXPECT_FALSE(ReplaceFileWithCopy(c.source, c.destination, error)) << c.name;
    EXPECT_TRUE(error) << c.name;
    EXPECT_EQ(TreeSnapshot(out_), before) << c.name;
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

  // "out" is not writable by the unprivileged user, so no temporary file can be made there.
  EXPECT_EQ(testsupport::RunAsNobody([&] {
              std::error_code error;
              return ReplaceFileWithCopy(in_ / "readable", out_ / "existing", error) ? 1 : 0;
            }),
            0);
  // The source cannot be read.
  EXPECT_EQ(testsupport::RunAsNobody([&] {
              std::error_code error;
              return ReplaceFileWithCopy(in_ / "unreadable", out_ / "open" / "existing", error) ? 1
                                                                                                : 0;
            }),
            0);
  EXPECT_EQ(TreeSnapshot(out_), before);
}

// A disk that fills up during the copy leaves the old file (or none) and no temporary.
TEST_F(ReplaceFileWithCopyTest, FullDiskLeavesThePreviousFileAndNoTemporary) {
  testsupport::TmpfsMount disk(out_, 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  testsupport::WriteFile(in_ / "large.so", std::string(256 * 1024, 'n'));
  testsupport::WriteFile(out_ / "large.so", std::string(16 * 1024, 'o'));
  const auto before = TreeSnapshot(out_);
  for (const char* destination : {"large.so", "fresh.so"}) {
    std::error_code error;
    EXPECT_FALSE(ReplaceFileWithCopy(in_ / "large.so", out_ / destination, error)) << destination;
    EXPECT_EQ(error, std::errc::no_space_on_device) << error.message();
    EXPECT_EQ(TreeSnapshot(out_), before) << destination;
  }
}

TEST_F(ReplaceFileWithCopyTest, LongNameStillGetsATemporaryBesideIt) {
  const std::string name(255, 'h');
  testsupport::WriteFile(in_ / "source", "content");
  std::error_code error;
  EXPECT_TRUE(ReplaceFileWithCopy(in_ / "source", out_ / name, error)) << error.message();
  EXPECT_EQ(TreeSnapshot(out_), (std::map<std::string, std::string>{{name, "file:content"}}));
}

}  // namespace
