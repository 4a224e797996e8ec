/*
 * Tests CalculateSHA256 against fixed digests and against the system's sha256sum, using files
 * written in a fresh temporary directory. The failure cases check that a missing, unreadable or
 * part-way-failing file gives empty text. They also check that the optional error string holds the
 * path and the system's reason. The part-way case needs a mounted test file system and is skipped
 * when that cannot be mounted.
 */
#include "sha256.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "failing_read_fs_test_util.h"
#include "shell_quote.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using fanrig_testing::FailingSecondBlockFs;

// The byte at i is (i*31+7) mod 251, so values run from 0 to 250 and repeat every 251 bytes. That
// period lines up with neither 64-byte blocks nor the 1 MiB read.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) % 251);
  return bytes;
}

// The digest that the system's sha256sum computes for `file`.
std::string Sha256Sum(const fs::path& file) {
  auto result = testsupport::RunCommand("sha256sum " + QuoteForShell(file.string()));
  EXPECT_EQ(result.exit_code, 0);
  // sha256sum prints the 64 hex digits before the file name; only the digits are kept.
  return result.output.substr(0, 64);
}

TEST(CalculateSHA256Test, KnownDigests) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "empty", "");
  testsupport::WriteFile(dir / "abc", "abc");
  EXPECT_EQ(CalculateSHA256(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(CalculateSHA256(dir / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Sizes around the 1 MiB read and the digest's 64-byte blocks agree with sha256sum.
TEST(CalculateSHA256Test, AgreesWithSha256sumAcrossChunkBoundaries) {
  testsupport::TempDir dir;
  // 63, 64 and 65 straddle one block; 1 MiB minus one, exactly 1 MiB and plus one straddle one
  // read; 3 MiB plus 5 takes several full reads and a short last one.
  for (std::size_t size :
       {1u, 63u, 64u, 65u, 10000u, (1u << 20) - 1, 1u << 20, (1u << 20) + 1, (3u << 20) + 5}) {
    const fs::path file = dir / ("data-" + std::to_string(size));
    testsupport::WriteFile(file, Pattern(size));
    EXPECT_EQ(CalculateSHA256(file), Sha256Sum(file)) << size << " bytes";
  }
}

TEST(CalculateSHA256Test, ReadsThroughSymbolicLink) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "real", Pattern(5000));
  fs::create_symlink("real", dir / "link");
  EXPECT_EQ(CalculateSHA256(dir / "link"), Sha256Sum(dir / "real"));
}

TEST(CalculateSHA256Test, UnopenableOrUnreadableGivesEmptyText) {
  testsupport::TempDir dir;
  // A directory opens but its first read fails: that is no empty file.
  const std::pair<fs::path, std::string> cases[] = {
      {dir / "missing", ": cannot read: No such file or directory"},
      {dir.path(), ": cannot read: Is a directory"},
  };
  for (const auto& [file, reason] : cases) {
    EXPECT_EQ(CalculateSHA256(file), "");
    std::string err;
    EXPECT_EQ(CalculateSHA256(file, &err), "");
    EXPECT_EQ(err, file.string() + reason);
  }

  testsupport::WriteFile(dir / "secret", "abc");
  // With owner-only bits an unprivileged user cannot open the file, and the lambda's 0 means the
  // digest came back empty.
  fs::permissions(dir / "secret", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(
      testsupport::RunAsNobody([&] { return CalculateSHA256(dir / "secret").empty() ? 0 : 1; }), 0);
}

TEST(CalculateSHA256Test, ReadErrorPartWayGivesEmptyText) {
  testsupport::TempDir dir;
  fs::create_directory(dir / "mnt");
  FailingSecondBlockFs file_system(dir / "mnt");
  if (!file_system.mounted()) GTEST_SKIP() << file_system.reason();

  // The first block reads, the second fails: the error comes part-way.
  const int fd = open(file_system.file().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::generic_category().message(errno);
  char block[4096];
  // A full 4096-byte first block and EIO on the second show that the mount behaves as required
  // before the digest is tried.
  EXPECT_EQ(pread(fd, block, sizeof block, 0), 4096);
  EXPECT_EQ(pread(fd, block, sizeof block, 4096), -1);
  EXPECT_EQ(errno, EIO);
  close(fd);

  EXPECT_EQ(CalculateSHA256(file_system.file()), "");
  std::string err;
  EXPECT_EQ(CalculateSHA256(file_system.file(), &err), "");
  EXPECT_EQ(err, file_system.file().string() + ": cannot read: Input/output error");
}

}  // namespace
