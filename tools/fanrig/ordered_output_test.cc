/*
 * Tests OrderedOutput with the live area off, reading what reaches standard output. Blocks must
 * come out whole and in index order whatever order the dependents finish in. A block dropped
 * without keep must stop every block after it. Live frames and blanking frames must never enter a
 * block. IsLiveFrame, IsBlankingFrame and RowsAfterRewrap are also checked on their edge cases.
 */
#include "ordered_output.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "testsupport/stdout_capture.h"

namespace {

// What dependent `index` prints: its own lines, large enough to pass the
// block's memory part many times over, with frames drawn in between.
std::string BlockText(std::size_t index) {
  std::string text;
  // 2000 lines of about 20 bytes, some 40 KB, far past the 4096 bytes the first test keeps in
  // memory, so most of each block goes through the temporary file.
  for (int line = 0; line < 2000; ++line) {
    text += "dependent " + std::to_string(index) + " line " + std::to_string(line) + "\n";
  }
  return text;
}

TEST(OrderedOutputTest, WritesWholeBlocksInOrderWhateverOrderTheyFinishIn) {
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  testsupport::StdoutCapture capture;
  {
    // 4 KiB in memory per block: the rest of each waits in a temporary file.
    OrderedOutput output(names, false, 4096);
    std::vector<std::thread> threads;
    // The last dependents finish first.
    for (std::size_t index = names.size(); index-- > 0;) {
      output.Started(index);
      threads.emplace_back([&output, index] {
        const ScopedConsoleSink sink(output.Block(index));
        const std::string text = BlockText(index);
        // Each 1000-byte write is followed by a live frame (tab, carriage return, no newline).
        // That frame only updates the dependent's live state; with live off the last frame is
        // never kept, so only the text reaches the block.
        for (std::size_t at = 0; at < text.size(); at += 1000) {
          ConsoleWrite(std::string_view(text).substr(at, 1000));
          ConsolePrint("\t[=====>    ] {}%\r", at * 100 / text.size());
        }
        ConsoleFlush();
      });
      // Joined before Finished so that every write into the block is done before it can be written
      // out.
      threads.back().join();
      output.Finished(index, true);
    }
    output.End();
  }
  const std::string out = capture.Finish();
  EXPECT_EQ(out, BlockText(0) + BlockText(1) + BlockText(2) + BlockText(3));
}

TEST(OrderedOutputTest, ADroppedBlockEndsTheWriting) {
  testsupport::StdoutCapture capture;
  {
    OrderedOutput output({"a", "b", "c"}, false);
    for (std::size_t index = 0; index < 3; ++index) {
      output.Started(index);
      const ScopedConsoleSink sink(output.Block(index));
      ConsolePrint("block {}\n", index);
    }
    // Block 0 is written at once; block 2 waits for block 1; dropping block 1 sets blocked_, so
    // block 2 is never written, even by End().
    output.Finished(0, true);
    output.Finished(2, true);
    output.Finished(1, false);  // cut short by a stop
    output.End();
  }
  EXPECT_EQ(capture.Finish(), "block 0\n");
}

TEST(OrderedOutputTest, TellsALiveFrameFromText) {
  EXPECT_TRUE(IsLiveFrame("\t[==>  ] 40%\r"));
  EXPECT_TRUE(IsLiveFrame("\t\033[33m[1/3] Configuring\033[0m      \r"));
  // No leading tab: the 53 blanks, as wide as the widest Compiling line, are a blanking frame, not
  // a live one.
  EXPECT_FALSE(IsLiveFrame(std::string(53, ' ') + "\r"));  // a blanking frame, below
  EXPECT_FALSE(IsLiveFrame("\tHeader Copy Finished.\n"));
  EXPECT_FALSE(IsLiveFrame("\tline\nnext\r"));
}

TEST(OrderedOutputTest, ABlockOffATerminalHoldsNoCarriageReturnNorBlanking) {
  EXPECT_TRUE(IsBlankingFrame(std::string(53, ' ') + "\r"));
  // Shorter than two characters, so not a blanking frame.
  EXPECT_FALSE(IsBlankingFrame("\r"));
  EXPECT_FALSE(IsBlankingFrame("   x\r"));
  EXPECT_FALSE(IsBlankingFrame("    \n"));

  testsupport::StdoutCapture capture;
  {
    OrderedOutput output({"a"}, false);
    output.Started(0);
    {
      const ScopedConsoleSink sink(output.Block(0));
      // The two text lines are kept in order; the frame and the blanks between them are dropped.
      ConsolePrint("\tTrigger Auto Rebuild...\n");
      ConsolePrint("\t[2/3] Compiling   [====>    ] 40%\r");
      ConsolePrint("{}\r", std::string(53, ' '));
      ConsolePrint("\tRebuild Success.\n");
    }
    output.Finished(0, true);
    output.End();
  }
  EXPECT_EQ(capture.Finish(), "\tTrigger Auto Rebuild...\n\tRebuild Success.\n");
}

TEST(OrderedOutputTest, CountsTheRowsOfLinesRewrappedByANarrowerTerminal) {
  const struct {
    std::vector<int> cells;
    int drawn, now, rows;
  } cases[] = {
      {{79, 79}, 80, 80, 2},   // unchanged
      {{79, 10}, 80, 120, 2},  // wider: nothing wraps
      {{79, 10}, 80, 30, 4},   // 79 cells in 30 columns take 3 rows
      {{60, 30, 0}, 80, 30, 4}, {{31}, 80, 30, 2}, {{}, 80, 30, 0},
  };
  // {79, 10} at 30 columns: 79 cells take ceil(79/30) = 3 rows and 10 cells take 1, 4 in all. {60,
  // 30, 0}: 2 + 1 + 1, since a line no wider than the terminal, even an empty one, still takes a
  // row.
  for (const auto& c : cases) {
    EXPECT_EQ(RowsAfterRewrap(c.cells, c.drawn, c.now), c.rows) << c.drawn << " -> " << c.now;
  }
}

}  // namespace
