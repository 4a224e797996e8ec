#include "progress_display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

}  // namespace
