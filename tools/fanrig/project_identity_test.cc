/*
 * Checks that ResolveProject gives every spelling of one directory, whether with a trailing
 * separator, a "." or ".." component, or a directory link, the same canonical directory and Key,
 * while another directory gets another Key. It also checks the exact one-line refusal for each
 * path that names no usable project directory, that refusing creates nothing, and that a leading
 * "~" is refused even when a directory by that name exists.
 */
#include "project_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Resolves a directory that must exist and returns its "<device>:<inode>" text; a failed resolve
// is reported as a test failure and yields the Key of an untouched identity.
std::string KeyOf(const fs::path& project_dir) {
  ProjectIdentity identity;
  std::string err;
  EXPECT_TRUE(ResolveProject(project_dir, &identity, &err)) << project_dir << ": " << err;
  return identity.Key();
}

TEST(ProjectIdentityTest, OneDirectoryHasOneIdentityHoweverItIsWritten) {
  const testsupport::TempDir dir;
  fs::create_directories(dir / "p/d0");
  fs::create_directory_symlink(dir / "p/d0", dir / "link");
  ProjectIdentity identity;
  std::string err;
  ASSERT_TRUE(ResolveProject(dir / "p/d0", &identity, &err)) << err;
  EXPECT_EQ(identity.directory, fs::canonical(dir / "p/d0"));
  // Each of these names reaches p/d0 through a trailing separator, a "." or ".." component, or the
  // link, so each must share both the Key and the canonical directory.
  for (const fs::path& other :
       {dir / "p/d0/", dir / "p/./d0", dir / "p/d0/../d0", dir / "link", dir / "link/"}) {
    ProjectIdentity same;
    ASSERT_TRUE(ResolveProject(other, &same, &err)) << other << ": " << err;
    EXPECT_EQ(same.Key(), identity.Key()) << other;
    EXPECT_EQ(same.directory, identity.directory) << other;
  }
  // The parent is another directory, so it has another device and inode pair.
  EXPECT_NE(KeyOf(dir / "p"), identity.Key());

  // A link to a directory that does not exist yet leads to no project; once
  // the directory is made, to that directory.
  fs::create_directory_symlink(dir / "p/later", dir / "early");
  // stat follows the dangling link and finds nothing, so this is the missing-directory refusal.
  EXPECT_FALSE(ResolveProject(dir / "early", &identity, &err));
  fs::create_directory(dir / "p/later");
  EXPECT_EQ(KeyOf(dir / "early"), KeyOf(dir / "p/later"));
}

TEST(ProjectIdentityTest, RefusesWhatNamesNoProjectDirectoryAndCreatesNothing) {
  const testsupport::TempDir dir;
  testsupport::WriteFile(dir / "file", "x");
  const fs::path working_dir = fs::current_path();
  const struct {
    fs::path written;
    std::string reason;
  } cases[] = {
      {"", "no project directory: an empty \"Path\" names none"},
      {dir / "gone", (dir / "gone").native() + ": no such project directory"},
      {dir / "gone/deeper/", (dir / "gone/deeper/").native() + ": no such project directory"},
      {dir / "file/inside", (dir / "file/inside").native() + ": no such project directory"},
      {dir / "file", (dir / "file").native() + ": not a directory"},
      {"no/such/dir", "no/such/dir: no such project directory (relative to the working directory " +
                          working_dir.native() + ")"},
      {"~/src/beta",
       "~/src/beta: no such project directory: \"~\" is not expanded; write the full path of the "
       "project directory"},
      {"a\nb", "\"a\\nb\": no such project directory (relative to the working directory " +
                   working_dir.native() + ")"},
  };
  // Besides the message, each case must leave dir holding only "file", which the count after the
  // loop checks.
  for (const auto& c : cases) {
    ProjectIdentity identity;
    std::string err;
    EXPECT_FALSE(ResolveProject(c.written, &identity, &err)) << c.written;
    EXPECT_EQ(err, c.reason) << c.written;
  }
  // Nothing was made: the file is all there is.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ProjectIdentityTest, AnExistingDirectoryCalledTildeIsStillRefused) {
  const testsupport::TempDir dir;
  fs::create_directories(dir / "~/src");
  const fs::path working_dir = fs::current_path();
  // Moving into dir makes "~/src" name an existing directory, so only the tilde rule can refuse
  // it; the working directory is restored before the message is checked, so later tests run from
  // the usual one.
  fs::current_path(dir.path());
  ProjectIdentity identity;
  std::string err;
  EXPECT_FALSE(ResolveProject("~/src", &identity, &err));
  fs::current_path(working_dir);
  EXPECT_EQ(err, "~/src: \"~\" is not expanded; write the full path of the project directory");
}

}  // namespace
