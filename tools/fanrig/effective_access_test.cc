// Each answer of effective_access against the real call that it foresees,
// made right after it as the same unprivileged user: the same error, or none.

#include "effective_access.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "read_only_view_test_util.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using fanrig_testing::ReadOnlyKind;
using fanrig_testing::ReadOnlyView;
using testsupport::kNobodyId;
using testsupport::WriteFile;

void Remove(const fs::path& path, std::error_code& error) { fs::remove(path, error); }

void CreateDirectories(const fs::path& path, std::error_code& error) {
  fs::create_directories(path, error);
}

void MakeFileIn(const fs::path& directory, std::error_code& error) {
  std::string pattern = (directory / ".probe-XXXXXX").string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) error.assign(errno, std::generic_category());
  if (fd >= 0) ::close(fd), ::unlink(pattern.c_str());
}

void ChangeMode(const fs::path& path, std::error_code& error) {
  if (::chmod(path.c_str(), 0644) != 0) error.assign(errno, std::generic_category());
}

class EffectiveAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Owned by root: the user may read and search but not write.
    fs::create_directories(dir_ / "locked");
    WriteFile(dir_ / "locked/file", "root's");
    WriteFile(dir_ / "secret", "root's");
    fs::permissions(dir_ / "secret", fs::perms(0600));
    WriteFile(dir_ / "a_file", "x");
    fs::create_symlink("nowhere", dir_ / "dangling");
    // Sticky and writable by all, as /tmp: each may remove only its own.
    fs::create_directories(dir_ / "sticky");
    fs::permissions(dir_ / "sticky", fs::perms(01777));
    WriteFile(dir_ / "sticky/roots", "root's");
    WriteFile(dir_ / "sticky/own", "the user's");
    fs::create_directories(dir_ / "own");
    WriteFile(dir_ / "own/file", "the user's");
    for (const fs::path& mine : {dir_ / "sticky/own", dir_ / "own", dir_ / "own/file"}) {
      ASSERT_EQ(::chown(mine.c_str(), kNobodyId, kNobodyId), 0);
    }
  }

  // Runs `foresee` and then `act` as the user for each path; the number of
  // the first path whose answers differ, or 0.
  int CompareAsUser(const std::vector<fs::path>& paths, std::error_code (*foresee)(const fs::path&),
                    void (*act)(const fs::path&, std::error_code&)) {
    return testsupport::RunAsNobody([&] {
      for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::error_code foreseen = foresee(paths[i]);
        std::error_code real;
        act(paths[i], real);
        if (foreseen != real) return static_cast<int>(i) + 1;
      }
      return 0;
    });
  }

  testsupport::TempDir dir_;
};

TEST_F(EffectiveAccessTest, RemoveAccessForeseesRemoval) {
  EXPECT_EQ(CompareAsUser({dir_ / "locked/file", dir_ / "sticky/roots", dir_ / "sticky/own",
                           dir_ / "own/file"},
                          RemoveAccess, Remove),
            0);
}

TEST_F(EffectiveAccessTest, CreateDirectoriesAccessForeseesCreation) {
  EXPECT_EQ(CompareAsUser({dir_ / "own", dir_ / "own/new/deeper", dir_ / "locked/new",
                           dir_ / "locked/new/deeper", dir_ / "a_file/new", dir_ / "a_file",
                           dir_ / "dangling", dir_ / "dangling/new", dir_ / "own/sub/"},
                          CreateDirectoriesAccess, CreateDirectories),
            0);
}

TEST_F(EffectiveAccessTest, ReadAndCreateAccessForeseeOpeningAndMakingAFile) {
  EXPECT_EQ(CompareAsUser({dir_ / "secret", dir_ / "a_file", dir_ / "dangling"}, ReadAccess,
                          [](const fs::path& path, std::error_code& error) {
                            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                            if (fd < 0) error.assign(errno, std::generic_category());
                            if (fd >= 0) ::close(fd);
                          }),
            0);
  EXPECT_EQ(
      CompareAsUser({dir_ / "locked", dir_ / "own", dir_ / "a_file"}, CreateAccess, MakeFileIn), 0);
}

// A read-only mount refuses a change before any permission is asked, so the
// user is told "Read-only file system" where the directory is not theirs too;
// only a directory the user may not search fails earlier, on the way there.
TEST_F(EffectiveAccessTest, AReadOnlyMountRefusesBeforeThePermissions) {
  for (const ReadOnlyKind kind :
       {ReadOnlyKind::kRemountedFileSystem, ReadOnlyKind::kReadOnlyBind}) {
    SCOPED_TRACE(NameOf(kind));
    ReadOnlyView view(kind, dir_ / (kind == ReadOnlyKind::kReadOnlyBind ? "bind" : "remount"));
    const fs::path& tree = view.Writable();
    for (const char* directory : {"locked", "own", "closed"}) {
      WriteFile(tree / directory / "file", "x");
    }
    for (const fs::path& mine : {tree / "own", tree / "own/file"}) {
      ASSERT_EQ(::chown(mine.c_str(), kNobodyId, kNobodyId), 0);
    }
    fs::permissions(tree / "closed", fs::perms(0700));
    if (!view.Seal()) GTEST_SKIP() << view.reason();
    const fs::path& ro = view.View();

    const std::vector<fs::path> files = {ro / "locked/file", ro / "own/file", ro / "closed/file"};
    EXPECT_EQ(CompareAsUser(files, RemoveAccess, Remove), 0);
    EXPECT_EQ(CompareAsUser(files, ChangeModeAccess, ChangeMode), 0);
    EXPECT_EQ(CompareAsUser({ro / "locked", ro / "own", ro / "closed"}, CreateAccess, MakeFileIn),
              0);
    EXPECT_EQ(CompareAsUser({ro / "locked/new", ro / "own/new/deeper", ro / "closed/new",
                             ro / "own", ro / "locked/file/new"},
                            CreateDirectoriesAccess, CreateDirectories),
              0);
    // The case that the order decides.
    EXPECT_EQ(testsupport::RunAsNobody([&] { return RemoveAccess(ro / "locked/file").value(); }),
              EROFS);
  }
}

}  // namespace
