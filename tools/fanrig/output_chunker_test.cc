/*
 * Checks that OutputChunker cuts the same chunks whatever piece size the output arrives in,
 * reading them back through a BuildLog. Also checks that a BuildLog keeps every chunk length from
 * 0 to kMaxChunk intact.
 */
#include "output_chunker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_log.h"

namespace {

// The chunk texts of `output` fed in pieces of `piece` bytes (0: all at once),
// as they come back out of a BuildLog.
std::vector<std::string> Chunks(const std::string& output, std::size_t piece) {
  OutputChunker chunker;
  BuildLog log;
  const auto keep = [&log](std::string_view text) { log.Append(text); };
  // Piece 0 becomes one piece larger than the output, so a single Feed takes it all; empty output
  // feeds nothing and Finish emits nothing.
  if (piece == 0) piece = output.size() + 1;
  for (std::size_t i = 0; i < output.size(); i += piece) {
    chunker.Feed(std::string_view(output).substr(i, piece), keep);
  }
  chunker.Finish(keep);
  std::vector<std::string> chunks;
  log.ForEachChunk([&chunks](std::string_view text) { chunks.emplace_back(text); });
  // The log's own count must agree with the chunks it hands back.
  EXPECT_EQ(chunks.size(), log.chunk_count());
  return chunks;
}

TEST(OutputChunkerTest, CutsAsA512ByteLineReaderWhateverThePieces) {
  const std::string x511(511, 'x');
  const std::string y300(300, 'y');
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> chunks;
  };
  // "1200-byte line": 511 + 511 = 1022 bytes, leaving 178 and the newline. "NUL inside a long
  // line": the first chunk is 300 y, NUL and 210 y, whose text is 300 y; the 90 y left and the
  // newline follow.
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
       y300 + std::string("\0", 1) + y300 + "\x01\xff",
       {y300, std::string(90, 'y') + "\x01\xff"}},
  };
  for (const Case& c : cases) {
    // Sizes around 511 cross every chunk boundary from either side.
    for (std::size_t piece : {0, 1, 2, 7, 510, 511, 512, 4096}) {
      EXPECT_EQ(Chunks(c.output, piece), c.chunks) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(BuildLogTest, KeepsEveryChunkLength) {
  BuildLog log;
  std::string all;
  // Lengths from 0 up, the empty one included, each in its own letter, so a chunk joined to or
  // split from its neighbour shows as a wrong length or letter.
  for (std::size_t length = 0; length <= BuildLog::kMaxChunk; ++length) {
    const std::string text(length, static_cast<char>('a' + length % 26));
    log.Append(text);
    all += text;
  }
  std::size_t expected_length = 0;
  std::string joined;
  log.ForEachChunk([&](std::string_view text) {
    EXPECT_EQ(text.size(), expected_length);
    EXPECT_EQ(text, std::string(expected_length, static_cast<char>('a' + expected_length % 26)));
    joined += text;
    ++expected_length;
  });
  EXPECT_EQ(expected_length, BuildLog::kMaxChunk + 1);
  EXPECT_EQ(joined, all);
  // text_size is the sum of all chunk lengths.
  EXPECT_EQ(log.text_size(), all.size());
}

}  // namespace
