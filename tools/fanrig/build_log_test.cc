#include "build_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The chunk texts of `output` read in pieces of `piece` bytes (0: all at
// once): those announced while reading, which must be those the log keeps.
std::vector<std::string> Chunks(const std::string& output, std::size_t piece) {
  BuildLog log;
  std::vector<std::string> announced;
  const auto keep = [&announced](std::string_view text) { announced.emplace_back(text); };
  if (piece == 0) piece = output.size() + 1;
  for (std::size_t i = 0; i < output.size(); i += piece) {
    log.TakeIn(std::string_view(output).substr(i, piece), keep);
  }
  log.Finish(keep);
  std::vector<std::string> kept;
  log.ForEachChunk([&kept](std::string_view text) { kept.emplace_back(text); });
  EXPECT_EQ(kept, announced);
  EXPECT_EQ(log.chunk_count(), kept.size());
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
    for (std::size_t piece : {0, 1, 2, 7, 510, 511, 512, 4096}) {
      EXPECT_EQ(Chunks(c.output, piece), c.chunks) << c.name << ", pieces of " << piece;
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
  EXPECT_EQ(Chunks(output, 65536), expected);
}

}  // namespace
