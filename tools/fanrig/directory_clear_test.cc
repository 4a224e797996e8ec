#include "directory_clear.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unprivileged.h"
#include "tree_snapshot_test_util.h"

namespace {

namespace fs = std::filesystem;
using fanrig_testing::TreeSnapshot;
using Tree = std::map<std::string, std::string>;

TEST(ClearDirectoryTest, CreatesAMissingDirectoryWithItsParents) {
  testsupport::TempDir dir;
  std::string err;
  EXPECT_TRUE(ClearDirectory(dir / "project" / "kavowsc", &err));
  EXPECT_TRUE(fs::is_directory(dir / "project" / "kavowsc"));
  EXPECT_TRUE(fs::is_empty(dir / "project" / "kavowsc"));
}

TEST(ClearDirectoryTest, EmptiesEverythingWithoutFollowingLinks) {
  testsupport::TempDir dir;
  const fs::path headers = dir / "kavowsc";
  testsupport::WriteFile(headers / "top.h", "t");
  testsupport::WriteFile(headers / "a" / "b" / "c" / "deep.h", "d");
  testsupport::WriteFile(headers / ".hidden", "h");
  fs::create_directories(headers / "empty");
  fs::permissions(headers / "a" / "b", fs::perms(0500));  // root removes it anyway
  testsupport::WriteFile(dir / "elsewhere" / "keep.h", "k");
  fs::create_directory_symlink(dir / "elsewhere", headers / "link-to-dir");
  fs::create_symlink(dir / "elsewhere" / "keep.h", headers / "link-to-file");
  fs::create_symlink(dir / "missing", headers / "dangling");

  std::string err;
  EXPECT_TRUE(ClearDirectory(headers, &err));
  EXPECT_TRUE(fs::is_directory(headers));
  EXPECT_TRUE(fs::is_empty(headers));
  EXPECT_EQ(TreeSnapshot(dir / "elsewhere"), (Tree{{"keep.h", "file:k"}}));
}

TEST(ClearDirectoryTest, NonDirectoryIsLeftUntouched) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "file", "content");
  fs::create_symlink(dir / "file", dir / "link-to-file");
  fs::create_symlink(dir / "missing", dir / "dangling");
  const Tree before = TreeSnapshot(dir.path());
  for (const char* name : {"file", "link-to-file", "dangling", "file/below"}) {
    std::string err;
    EXPECT_FALSE(ClearDirectory(dir / name, &err)) << name;
  }
  EXPECT_EQ(TreeSnapshot(dir.path()), before);
}

// A link to a directory counts as that directory: its content goes, the link stays.
TEST(ClearDirectoryTest, LinkToADirectoryIsClearedThroughTheLink) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "real" / "x.h", "x");
  fs::create_directory_symlink(dir / "real", dir / "kavowsc");
  std::string err;
  EXPECT_TRUE(ClearDirectory(dir / "kavowsc", &err));
  EXPECT_EQ(TreeSnapshot(dir.path()),
            (Tree{{"kavowsc", "link:" + (dir / "real").string()}, {"real", "dir"}}));
}

TEST(ClearDirectoryTest, DeniedPermissionFails) {
  testsupport::TempDir dir;
  // Unprivileged, the entries of a root-owned directory cannot be removed,
  // a directory cannot be created below it, and an unreadable one cannot be listed.
  testsupport::WriteFile(dir / "owned" / "x.h", "x");
  fs::create_directory(dir / "unlistable");
  fs::permissions(dir / "unlistable", fs::perms(0711));
  const Tree before = TreeSnapshot(dir.path());
  for (const char* name : {"owned", "owned/new/kavowsc", "unlistable"}) {
    std::string err;
    EXPECT_EQ(testsupport::RunAsNobody([&] { return ClearDirectory(dir / name, &err) ? 1 : 0; }), 0)
        << name;
  }
  EXPECT_EQ(TreeSnapshot(dir.path()), before);
}

}  // namespace
