/*
 * Tests ForEachEntry() on a real directory. It checks that thousands of long-named files, a
 * directory, two links (one dangling) and a fifo are each listed once with their own type. It also
 * checks that a visitor returning false stops the listing with 0, and that a plain file's
 * descriptor yields the read's ENOTDIR.
 */
#include "directory_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "file_descriptor.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, EntryType> Listed(const fs::path& directory, int* error) {
  const FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::map<std::string, EntryType> listed;
  *error = ForEachEntry(fd.get(), [&](std::string_view name, EntryType type) {
    // emplace refuses a name it already holds, so an entry listed twice fails the test.
    EXPECT_TRUE(listed.emplace(name, type).second) << name;
    return true;
  });
  return listed;
}

// Enough entries, with long names, to take several reads of the kernel's listing.
TEST(DirectoryListingTest, ListsEveryEntryOnceWithItsOwnType) {
  const testsupport::TempDir dir;
  std::map<std::string, EntryType> expected;
  // 3000 names of about 40 bytes each need far more than one 32 KiB batch, so the listing takes
  // several reads.
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "header_with_a_rather_long_name_" + std::to_string(i) + ".h";
    testsupport::WriteFile(dir / name, "");
    expected[name] = EntryType::kRegular;
  }
  fs::create_directory(dir / "net");
  fs::create_symlink("net", dir / "link to a directory");
  fs::create_symlink("missing", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  expected["net"] = EntryType::kDirectory;
  expected["link to a directory"] = EntryType::kLink;
  expected["dangling"] = EntryType::kLink;
  expected["fifo"] = EntryType::kOther;

  int error = -1;
  EXPECT_EQ(Listed(dir.path(), &error), expected);
  EXPECT_EQ(error, 0);
}

TEST(DirectoryListingTest, StopsWhenAskedAndReportsAnUnreadableDescriptor) {
  const testsupport::TempDir dir;
  for (const char* name : {"a", "b", "c"}) testsupport::WriteFile(dir / name, "");
  const FileDescriptor fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int visits = 0;
  // The visitor returns true on its first call and false on its second, so two of the three
  // entries are visited and the early end still returns 0.
  EXPECT_EQ(ForEachEntry(fd.get(), [&](std::string_view, EntryType) { return ++visits < 2; }), 0);
  EXPECT_EQ(visits, 2);

  // A descriptor of a file, not a directory: the read's own error.
  const FileDescriptor file(::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(ForEachEntry(file.get(), [](std::string_view, EntryType) { return true; }), ENOTDIR);
}

}  // namespace
