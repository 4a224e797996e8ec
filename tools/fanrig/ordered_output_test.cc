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
        for (std::size_t at = 0; at < text.size(); at += 1000) {
          ConsoleWrite(std::string_view(text).substr(at, 1000));
          ConsolePrint("\t[=====>    ] {}%\r", at * 100 / text.size());
        }
        ConsoleFlush();
      });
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
  EXPECT_FALSE(IsLiveFrame(std::string(53, ' ') + "\r"));  // written over the line: kept
  EXPECT_FALSE(IsLiveFrame("\tHeader Copy Finished.\n"));
  EXPECT_FALSE(IsLiveFrame("\tline\nnext\r"));
}

}  // namespace
