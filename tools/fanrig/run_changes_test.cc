/*
 * Builds a small header tree, makes the kinds of change a step makes, and checks that comparing
 * the states before and after names each one in the expected lines and order.
 */
#include "run_changes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// A header directory before a step: kept, rewritten, chmod-ed, removed files,
// a directory that goes with what it holds, and entries whose kind changes.
class RunChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"kept.h", "rewritten.h", "bits.h", "gone.h", "old/a.h", "old/deep/b.h",
                             "net/kept.h", "becomes_dir", "dir_becomes_file/x.h"}) {
      // Parents are made first, since several files sit in nested directories.
      fs::create_directories((dir_ / file).parent_path());
      testsupport::WriteFile(dir_ / file, "content");
    }
  }
  // Writes `file` anew, as the mirror does: a temporary renamed over it.
  void Replace(const std::string& file) {
    // The temporary name is renamed away, so it leaves no entry behind to be reported.
    const fs::path temporary = dir_ / ".replacing";
    testsupport::WriteFile(temporary, "new content");
    fs::rename(temporary, dir_ / file);
  }

  testsupport::TempDir work_;
  fs::path dir_ = work_ / "kavowsc";
};

TEST_F(RunChangesTest, NamesWhatTheStepDidInTheDryRunsForm) {
  const DirectoryState before = DirectoryState::Of(dir_, true);
  Replace("rewritten.h");
  // chmod changes only the change time, which is enough for "M".
  ASSERT_EQ(chmod((dir_ / "bits.h").c_str(), 0600), 0);
  fs::remove(dir_ / "gone.h");
  fs::remove_all(dir_ / "old");
  fs::remove(dir_ / "becomes_dir");
  fs::create_directories(dir_ / "becomes_dir");
  testsupport::WriteFile(dir_ / "becomes_dir/y.h", "y");
  fs::remove_all(dir_ / "dir_becomes_file");
  testsupport::WriteFile(dir_ / "dir_becomes_file", "file");
  fs::create_directories(dir_ / "fresh");
  testsupport::WriteFile(dir_ / "fresh/new.h", "new");
  // Read, never written: not a change.
  EXPECT_EQ(testsupport::ReadFile(dir_ / "kept.h"), "content");

  // Lines are sorted by path, so "D" and "A" for becomes_dir sit side by side.
  EXPECT_EQ(before.ChangesTo(DirectoryState::Of(dir_, true), "kavowsc/"),
            (Lines{"D kavowsc/becomes_dir", "A kavowsc/becomes_dir/y.h", "M kavowsc/bits.h",
                   "M kavowsc/dir_becomes_file", "A kavowsc/fresh/new.h", "D kavowsc/gone.h",
                   "D kavowsc/old/", "M kavowsc/rewritten.h"}));
}

TEST_F(RunChangesTest, AnUntouchedOrMissingDirectoryHasNoChanges) {
  const DirectoryState before = DirectoryState::Of(dir_, true);
  EXPECT_EQ(before.ChangesTo(DirectoryState::Of(dir_, true), "kavowsc/"), Lines{});
  // A directory that cannot be listed gives an empty state; two empty states differ in nothing.
  const DirectoryState missing = DirectoryState::Of(work_ / "none", true);
  EXPECT_EQ(missing.ChangesTo(DirectoryState::Of(work_ / "none", true), "so/"), Lines{});
  // Made by the step: every file in it is new.
  testsupport::WriteFile(work_ / "none-yet", "");
  fs::create_directories(work_ / "so");
  testsupport::WriteFile(work_ / "so/libx.so", "x");
  // Comparing against a directory that never existed reports every file of the other as added.
  EXPECT_EQ(DirectoryState::Of(work_ / "so-missing", false)
                .ChangesTo(DirectoryState::Of(work_ / "so", false), "so/"),
            Lines{"A so/libx.so"});
}

TEST_F(RunChangesTest, WithoutRecursionOnlyTheTopIsLookedAt) {
  const DirectoryState before = DirectoryState::Of(dir_, false);
  // The replaced file in net lies below the top, so without recursion it is not seen.
  Replace("net/kept.h");
  Replace("kept.h");
  EXPECT_EQ(before.ChangesTo(DirectoryState::Of(dir_, false), "so/"), Lines{"M so/kept.h"});
}

}  // namespace
