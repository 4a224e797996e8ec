#include "progress_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "live_line.h"
#include "progress_text_test_util.h"
#include "testsupport/stdout_capture.h"

namespace {

using fanrig_testing::BarCells;

std::string Drawn(std::uint64_t current, std::uint64_t total) {
  testsupport::StdoutCapture capture;
  DisplayProgressBar(current, total);
  return capture.Finish();
}

std::string Drawn(BuildPhase phase, std::int32_t value) {
  testsupport::StdoutCapture capture;
  DisplayBuildStatus(phase, value);
  return capture.Finish();
}

TEST(DisplayProgressBarTest, DrawsThirtyCellsWithRoundedPercentage) {
  struct Case {
    std::uint64_t current, total;
    std::string expected;
  };
  const Case cases[] = {
      {0, 4, "\t[" + BarCells(30, 0) + "] 0%\r"},
      {4, 4, "\t[" + BarCells(30, 30) + "] 100%\r\n"},
      {1, 3, "\t[" + BarCells(30, 10) + "] 33%\r"},
      {2, 3, "\t[" + BarCells(30, 20) + "] 67%\r"},
      // Halfway percentages go to the even neighbour.
      {1, 8, "\t[" + BarCells(30, 3) + "] 12%\r"},
      {3, 8, "\t[" + BarCells(30, 11) + "] 38%\r"},
      // Nothing is clamped; no newline since current differs from total.
      {5, 4, "\t[" + BarCells(30, 30) + "] 125%\r"},
      {UINT64_MAX, 1, "\t[" + BarCells(30, 30) + "] 1844674407370955161600%\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Drawn(c.current, c.total), c.expected) << c.current << "/" << c.total;
  }
}

// A bar over many files repeats most lines; what is drawn must still be each
// file's own line, in order, however the drawing saves work.
TEST(DisplayProgressBarTest, ABarOverManyFilesDrawsEachFilesLine) {
  for (const std::uint64_t total : {std::uint64_t{7}, std::uint64_t{1000}, std::uint64_t{4099}}) {
    std::string expected;
    testsupport::StdoutCapture capture;
    for (std::uint64_t current = 0; current <= total; ++current) {
      DisplayProgressBar(current, total);
      expected += ProgressBarLine(current, total, 0) + "\r";
    }
    EXPECT_EQ(capture.Finish(), expected + "\n") << total;
  }
}

TEST(DisplayProgressBarTest, ZeroTotalDrawsNothing) {
  EXPECT_EQ(Drawn(0, 0), "");
  EXPECT_EQ(Drawn(5, 0), "");
}

TEST(DisplayBuildStatusTest, CompilingShowsTwentyCellBarAndValue) {
  const std::string label = "\033[33m[2/3] Compiling  \033[0m";
  EXPECT_EQ(Drawn(BuildPhase::Compiling, 0), "\t" + label + " [" + BarCells(20, 0) + "] 0%\r");
  EXPECT_EQ(Drawn(BuildPhase::Compiling, 45), "\t" + label + " [" + BarCells(20, 9) + "] 45%\r");
  EXPECT_EQ(Drawn(BuildPhase::Compiling, 99), "\t" + label + " [" + BarCells(20, 19) + "] 99%\r");
  EXPECT_EQ(Drawn(BuildPhase::Compiling, 100), "\t" + label + " [" + BarCells(20, 20) + "] 100%\r");
}

TEST(DisplayBuildStatusTest, OtherPhasesShowTheLabelOnly) {
  const std::string spaces(21, ' ');
  EXPECT_EQ(Drawn(BuildPhase::Configuring, 0),
            "\t\033[33m[1/3] Configuring\033[0m" + spaces + "\r");
  EXPECT_EQ(Drawn(BuildPhase::Linking, 57), "\t\033[33m[3/3] Linking    \033[0m" + spaces + "\r");
  EXPECT_EQ(Drawn(BuildPhase::Linking, 57), Drawn(BuildPhase::Linking, 0));
}

TEST(LiveLineWidthTest, LinesFitANarrowTerminalWithTheBarShortenedFirst) {
  const std::string compiling = "\t\033[33m[2/3] Compiling  \033[0m";
  const struct {
    std::string line, expected;
  } cases[] = {
      // Without a width, and on a terminal wide enough, the lines are those
      // drawn when standard output is not a terminal.
      {ProgressBarLine(1, 3, 0), "\t[" + BarCells(30, 10) + "] 33%"},
      {ProgressBarLine(1, 3, 120), "\t[" + BarCells(30, 10) + "] 33%"},
      {BuildStatusLine(BuildPhase::Compiling, 45, 53),
       compiling + " [" + BarCells(20, 9) + "] 45%"},
      {BuildStatusLine(BuildPhase::Linking, 0, 120),
       "\t\033[33m[3/3] Linking    \033[0m" + std::string(21, ' ')},
      // At 40 columns the bars keep one length from 0% to the end, room
      // being left for "100%"; a finished bar is full.
      {ProgressBarLine(0, 4, 40), "\t[" + BarCells(25, 0) + "] 0%"},
      {ProgressBarLine(1, 3, 40), "\t[" + BarCells(25, 8) + "] 33%"},
      {ProgressBarLine(4, 4, 40), "\t[" + BarCells(25, 25) + "] 100%"},
      {ProgressBarLine(5, 4, 40), "\t[" + BarCells(25, 25) + "] 125%"},
      {BuildStatusLine(BuildPhase::Compiling, 0, 40), compiling + " [" + BarCells(7, 0) + "] 0%"},
      {BuildStatusLine(BuildPhase::Compiling, 45, 40), compiling + " [" + BarCells(7, 3) + "] 45%"},
      {BuildStatusLine(BuildPhase::Compiling, 100, 40),
       compiling + " [" + BarCells(7, 7) + "] 100%"},
      // The padding of the other phases covers what a Compiling line leaves.
      {BuildStatusLine(BuildPhase::Linking, 0, 40),
       "\t\033[33m[3/3] Linking    \033[0m" + std::string(15, ' ')},
      // Narrower, the bar goes before the text is shortened.
      {BuildStatusLine(BuildPhase::Compiling, 45, 30), compiling + " 45%"},
      {BuildStatusLine(BuildPhase::Compiling, 45, 20), "\t\033[33m[2/3...\033[0m 45%"},
      {BuildStatusLine(BuildPhase::Configuring, 0, 20), "\t\033[33m[1/3] Con...\033[0m"},
      {ProgressBarLine(1, 3, 12), "\t33%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

TEST(LiveLineWidthTest, NoLineIsWiderThanTheTerminal) {
  for (int columns = 1; columns <= 130; ++columns) {
    std::vector<std::string> lines = {
        ProgressBarLine(0, 7, columns), ProgressBarLine(3, 7, columns),
        ProgressBarLine(7, 7, columns), ProgressBarLine(UINT64_MAX, 1, columns)};
    for (const BuildPhase phase :
         {BuildPhase::Configuring, BuildPhase::Compiling, BuildPhase::Linking}) {
      for (const int value : {0, 7, 45, 100})
        lines.push_back(BuildStatusLine(phase, value, columns));
    }
    for (const std::string& line : lines) {
      // The tab moves to the ninth column, and no further than the last.
      ASSERT_EQ(line.substr(0, 1), "\t");
      EXPECT_LE(std::min(8, columns - 1) + TextCells(line.substr(1)), columns) << line;
    }
  }
}

}  // namespace
