#include "build_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "file_descriptor.h"
#include "file_send.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tmpfs_mount.h"

namespace {

// The memory parts the tests use: everything in memory, and a few bytes in
// memory with the rest in the temporary file.
constexpr std::size_t kMemoryParts[] = {BuildLog::kMemoryBytes, 3};

// Renders a chunk as its text and a NUL, which no text holds, so that the
// kept text shows every chunk's bounds.
void EndWithNul(std::string_view text, std::string* out) {
  out->append(text);
  out->push_back('\0');
}

// The chunk texts that `log`, rendering with EndWithNul, keeps.
std::vector<std::string> KeptChunks(const BuildLog& log) {
  std::string kept;
  std::string err;
  EXPECT_TRUE(log.ForEachPiece([&kept](std::string_view piece) { kept += piece; }, &err)) << err;
  std::vector<std::string> chunks;
  for (std::size_t start = 0; start < kept.size();) {
    const std::size_t nul = kept.find('\0', start);
    if (nul == std::string::npos) {
      ADD_FAILURE() << "kept text after the last chunk: " << kept.substr(start);
      break;
    }
    chunks.push_back(kept.substr(start, nul - start));
    start = nul + 1;
  }
  return chunks;
}

// The chunk texts of `output` read in pieces of `piece` bytes (0: all at
// once): those announced while reading, which must be those the log keeps,
// with `memory_bytes` of their rendering in memory.
std::vector<std::string> Chunks(const std::string& output, std::size_t piece,
                                std::size_t memory_bytes) {
  BuildLog log(memory_bytes, EndWithNul);
  std::vector<std::string> announced;
  const auto keep = [&announced](std::string_view text) { announced.emplace_back(text); };
  if (piece == 0) piece = output.size() + 1;
  for (std::size_t i = 0; i < output.size(); i += piece) {
    log.TakeIn(std::string_view(output).substr(i, piece), keep);
  }
  log.Finish(keep);
  std::vector<std::string> kept = KeptChunks(log);
  EXPECT_EQ(kept, announced);
  EXPECT_EQ(log.problem(), "");
  std::size_t rendered = 0;
  for (const std::string& text : kept) rendered += text.size() + 1;
  EXPECT_EQ(log.uses_file(), rendered > memory_bytes);
  return kept;
}

TEST(BuildLogTest, CutsAsA512ByteLineReaderWhateverTheReads) {
  const std::string x511(511, 'x');
  const std::string y300(300, 'y');
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {"nothing", "", {}},
      {"lines", "a\nbb\n\n", {"a\n", "bb\n", "\n"}},
      {"unfinished last line", "a\nlast", {"a\n", "last"}},
      {"511 bytes and a newline", x511 + "\n", {x511, "\n"}},
      {"510 bytes and a newline", x511.substr(1) + "\n", {x511.substr(1) + "\n"}},
      {"1200-byte line", std::string(1200, 'x') + "\n", {x511, x511, std::string(178, 'x') + "\n"}},
      {"NUL ends the text, not the chunk", std::string("ab\0cd\nef\n", 9), {"ab", "ef\n"}},
      {"NUL first and NUL lines", std::string("\0\n\0\0\nz", 6), {"", "", "z"}},
      {"NUL inside a long line",
       y300 + std::string(1, '\0') + y300 + "\n",
       {y300, std::string(90, 'y') + "\n"}},
      {"binary without newline",
       y300 + std::string(1, '\0') + y300 + "\x01\xff",
       {y300, std::string(90, 'y') + "\x01\xff"}},
  };
  for (const Case& c : cases) {
    for (std::size_t memory_bytes : kMemoryParts) {
      for (std::size_t piece : {0, 1, 2, 7, 510, 511, 512, 4096}) {
        EXPECT_EQ(Chunks(c.output, piece, memory_bytes), c.chunks)
            << c.name << ", pieces of " << piece << ", " << memory_bytes << " in memory";
      }
    }
  }
}

TEST(BuildLogTest, KeepsEveryChunkLengthAcrossGrowth) {
  // Every length a chunk's text can have, many times over, so that the text
  // buffer is remapped while chunks are kept.
  std::string output;
  std::vector<std::string> expected;
  for (int round = 0; round < 20; ++round) {
    for (std::size_t length = 0; length < BuildLog::kChunkBytes; ++length) {
      const std::string text(length, static_cast<char>('a' + (length + round) % 26));
      output += text + "\n";
      expected.push_back(text + "\n");
    }
    output += std::string(BuildLog::kChunkBytes, 'z');
    expected.emplace_back(BuildLog::kChunkBytes, 'z');
  }
  for (std::size_t memory_bytes : kMemoryParts) {
    EXPECT_EQ(Chunks(output, 65536, memory_bytes), expected) << memory_bytes;
  }
}

// The part of the temporary file that `send` passes on is not read back, the
// rest is, and together they are the whole log in order: whether the sender
// takes all, some or none of it, and whether the output accepts a send at all
// (a file opened for appending does not).
TEST(BuildLogTest, ReadsBackWhatTheSenderLeaves) {
  BuildLog log(3, EndWithNul);
  std::string output;
  for (int i = 0; i < 3000; ++i) output += "line " + std::to_string(i) + "\n";
  log.TakeIn(output, [](std::string_view) {});
  log.Finish([](std::string_view) {});
  ASSERT_TRUE(log.uses_file());
  std::string whole;
  std::string err;
  ASSERT_TRUE(log.ForEachPiece([&whole](std::string_view piece) { whole += piece; }, &err)) << err;

  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t limit;  // the most the sender passes on
    bool append;
  };
  const Case cases[] = {{kAll, false}, {0, false}, {1, false}, {4097, false}, {kAll, true}};
  testsupport::TempDir temp;
  for (const Case& c : cases) {
    const std::filesystem::path dump = temp / "dump";
    std::filesystem::remove(dump);
    const FileDescriptor out(
        open(dump.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (c.append ? O_APPEND : 0), 0600));
    ASSERT_TRUE(out.valid());
    std::uint64_t sent = 0;
    const auto send = [&](int fd, std::uint64_t offset, std::uint64_t size) {
      sent = SendFileRange(fd, offset, size < c.limit ? size : c.limit, out.get());
      return sent;
    };
    const auto visit = [&out](std::string_view piece) {
      ASSERT_EQ(write(out.get(), piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    };
    EXPECT_TRUE(log.ForEachPiece(visit, send, &err)) << err;
    EXPECT_EQ(testsupport::ReadFile(dump), whole) << c.limit << (c.append ? " append" : "");
    // The first read's rendering already passed the memory part: all of it is
    // in the file.
    if (!c.append) {
      EXPECT_EQ(sent, std::min<std::uint64_t>(c.limit, whole.size()));
    }
  }
}

// Where the temporary file cannot be had or fills up, the output goes on in
// memory, nothing is lost, and problem() says why once.
TEST(BuildLogTest, KeepsEverythingInMemoryWhenTheTemporaryFileFails) {
  testsupport::TempDir temp;
  const std::filesystem::path dir = temp / "tmp";
  std::filesystem::create_directory(dir);
  testsupport::TmpfsMount tmpfs(dir, std::size_t{64} * 1024);
  if (!tmpfs.mounted()) {
    GTEST_SKIP() << tmpfs.reason();
  }
  testsupport::ScopedEnv tmpdir("TMPDIR", dir.string());

  std::string output;
  std::vector<std::string> expected;
  for (int i = 0; i < 20000; ++i) {
    expected.push_back("line " + std::to_string(i) + "\n");
    output += expected.back();
  }
  struct Case {
    const char* name;
    bool read_only;
    std::string problem;
    bool uses_file;
  };
  const Case cases[] = {
      {"full", false,
       dir.string() + ": cannot write the build log: No space left on device; keeping the rest in "
                      "memory",
       true},
      {"read-only", true,
       dir.string() + ": cannot make a temporary file for the build log: Read-only file system; "
                      "keeping the log in memory",
       false},
  };
  for (const Case& c : cases) {
    if (c.read_only) {
      ASSERT_TRUE(tmpfs.MakeReadOnly()) << tmpfs.reason();
    }
    BuildLog log(1000, EndWithNul);
    std::vector<std::string> announced;
    const auto keep = [&announced](std::string_view text) { announced.emplace_back(text); };
    for (std::size_t i = 0; i < output.size(); i += 4096) {
      log.TakeIn(std::string_view(output).substr(i, 4096), keep);
    }
    log.Finish(keep);
    EXPECT_EQ(announced, expected) << c.name;
    EXPECT_EQ(log.problem(), c.problem) << c.name;
    EXPECT_EQ(log.uses_file(), c.uses_file) << c.name;
    EXPECT_EQ(KeptChunks(log), expected) << c.name;
  }
}

}  // namespace
