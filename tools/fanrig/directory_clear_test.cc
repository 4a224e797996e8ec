/*
 * Tests ClearDirectory() on temporary trees. The cases cover creating a missing directory with its
 * parents, emptying one without following any link inside it, refusing anything that is not a
 * directory, clearing through a link to a directory, and failing with a one-line reason when an
 * unprivileged user is denied. Each refusal or failure case takes a snapshot of the whole tree
 * first and compares it afterwards, so a failing call must leave every entry exactly as it was.
 */
#include "directory_clear.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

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
  // There are three links: one to a directory, one to a file and one to nowhere. Each must go as a
  // link, and the snapshot of elsewhere proves that what they pointed at survived.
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
  // This is taken before the loop, so the last check proves that no case changed anything.
  const Tree before = TreeSnapshot(dir.path());
  const std::pair<const char*, const char*> cases[] = {
      {"file", ": cannot clear: Not a directory"},
      {"link-to-file", ": cannot clear: Not a directory"},
      // A dangling link counts as missing: creating the directory fails.
      {"dangling", ": cannot create: File exists"},
      {"file/below", ": cannot create: Not a directory"},
  };
  for (const auto& [name, reason] : cases) {
    std::string err;
    EXPECT_FALSE(ClearDirectory(dir / name, &err)) << name;
    // The expected reason is the full path of the case followed by its text; "file/below" fails
    // because its parent is a regular file.
    EXPECT_EQ(err, (dir / name).string() + reason);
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

TEST(ClearDirectoryTest, DeniedPermissionFailsNamingTheEntry) {
  testsupport::TempDir dir;
  // Unprivileged, the entries of a root-owned directory cannot be removed,
  // a directory cannot be created below it, and an unreadable one cannot be
  // listed. In a header directory of its own, a root-owned subdirectory's
  // file is the innermost entry that stays, and the reason names it.
  testsupport::WriteFile(dir / "owned" / "x.h", "x");
  fs::create_directory(dir / "unlistable");
  // Others may search this directory but not read it, so the unprivileged user reaches it but
  // cannot list it.
  fs::permissions(dir / "unlistable", fs::perms(0711));
  testsupport::WriteFile(dir / "mine" / "sub" / "deep" / "x.h", "x");
  // The unprivileged user owns mine and mine/sub, while mine/sub/deep stays root-owned. So
  // deep/x.h is the first entry it cannot remove, sub and mine then stay because they are not
  // empty, and the reason names x.h.
  ASSERT_EQ(::chown((dir / "mine").c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
  ASSERT_EQ(::chown((dir / "mine" / "sub").c_str(), testsupport::kNobodyId, testsupport::kNobodyId),
            0);
  const Tree before = TreeSnapshot(dir.path());
  const std::pair<const char*, std::string> cases[] = {
      {"owned", (dir / "owned" / "x.h").string() + ": cannot remove: Permission denied"},
      {"owned/new/kavowsc",
       (dir / "owned" / "new" / "kavowsc").string() + ": cannot create: Permission denied"},
      {"unlistable", (dir / "unlistable").string() + ": cannot list: Permission denied"},
      {"mine",
       (dir / "mine" / "sub" / "deep" / "x.h").string() + ": cannot remove: Permission denied"},
  };
  for (const auto& [name, expected] : cases) {
    // The lambda's return value is compared with 0. It returns 0 for the expected failure, 1 when
    // clearing succeeded, and 2 for a wrong reason, which it prints to standard error.
    EXPECT_EQ(testsupport::RunAsNobody([&, &name = name, &expected = expected] {
                std::string err;
                if (ClearDirectory(dir / name, &err)) return 1;
                if (err == expected) return 0;
                std::fprintf(stderr, "unexpected reason: %s\n", err.c_str());
                return 2;
              }),
              0)
        << expected;
  }
  EXPECT_EQ(TreeSnapshot(dir.path()), before);
}

}  // namespace
