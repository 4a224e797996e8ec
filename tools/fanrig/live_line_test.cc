#include "live_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kYellow = "\033[33m";
const std::string kReset = "\033[0m";
// The build's Compiling line at 45: 17 + 1 + 22 + 1 + 3 = 44 cells.
const LiveLine kCompiling = {kYellow + "[2/3] Compiling  " + kReset, 20, "45%"};
// The copy bar at its end: 32 + 1 + 4 = 37 cells.
const LiveLine kCopyBar = {"", 30, "100%"};
// A label padded with blanks: 38 cells.
const LiveLine kPadded = {"[1/3] Configuring" + std::string(21, ' '), 0, ""};
// Eleven wide characters (22 cells) and a tail.
const LiveLine kWideName = {"名前の長いプロジェクト", 0, "7%"};

TEST(LiveLineTest, CountsCellsNotBytes) {
  const struct {
    std::string text;
    int cells;
  } cases[] = {
      {"", 0},
      {"[2/3] Compiling  ", 17},
      {"\033[1;33mab\033[0m", 2},  // colour takes no cells
      {"\033[2K", 0},
      {"caf\xc3\xa9", 4},       // é: two bytes, one cell
      {"e\xcc\x81", 1},         // e and a combining accent
      {"名前", 4},              // wide characters
      {"\xf0\x9f\x98\x80", 2},  // an emoji
      // Counted high, so that a line is never too wide: control characters,
      // bytes that are not UTF-8, a lone ESC.
      {"a\tb", 4},
      {"\xff!", 3},
      {"\xe5\x90", 4},  // a character cut short
      {"\xc0\xaf", 4},  // an overlong form
      {"\033", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(TextCells(c.text), c.cells) << c.text;
  EXPECT_EQ(LiveLineCells(kCompiling), 44);
  EXPECT_EQ(LiveLineCells(kCopyBar), 37);
  EXPECT_EQ(LiveLineCells(kPadded), 38);
  EXPECT_EQ(LiveLineCells(kWideName), 25);
}

TEST(LiveLineTest, ShortensTheBarThenTheTextThenTheTail) {
  const struct {
    LiveLine line;
    int cells;
    LiveLine expected;
  } cases[] = {
      // Lines that fit stay, and a bar never grows.
      {kCompiling, 44, kCompiling},
      {kCompiling, 200, kCompiling},
      {kCopyBar, 37, kCopyBar},
      // The bar shrinks first, down to five cells.
      {kCompiling, 43, {kCompiling.text, 19, "45%"}},
      {kCompiling, 29, {kCompiling.text, 5, "45%"}},
      {kCopyBar, 12, {"", 5, "100%"}},
      // Then it goes, with its brackets and the space before it.
      {kCompiling, 28, {kCompiling.text, 0, "45%"}},
      {kCompiling, 21, {kCompiling.text, 0, "45%"}},
      {kCopyBar, 11, {"", 0, "100%"}},
      // Then the text loses its padding, then it is cut and marked; its
      // colour is still turned off after the cut.
      {kCompiling, 20, {kYellow + "[2/3] Compiling " + kReset, 0, "45%"}},
      {kCompiling, 19, {kYellow + "[2/3] Compiling" + kReset, 0, "45%"}},
      {kCompiling, 18, {kYellow + "[2/3] Compi..." + kReset, 0, "45%"}},
      {kCompiling, 8, {kYellow + "[..." + kReset, 0, "45%"}},
      {kCompiling, 7, {kYellow + "[2/" + kReset, 0, "45%"}},  // no room for dots
      {kCompiling, 4, {"", 0, "45%"}},
      // Last, the tail is cut.
      {kCompiling, 2, {"", 0, "45"}},
      {kCompiling, 0, {"", 0, ""}},
      {kCompiling, -3, {"", 0, ""}},
      {kPadded, 32, {"[1/3] Configuring" + std::string(15, ' '), 0, ""}},
      {kPadded, 17, {"[1/3] Configuring", 0, ""}},
      {kPadded, 10, {"[1/3] C...", 0, ""}},
      // Wide characters are cut whole: with seven cells before the dots, the
      // fourth one does not fit.
      {kWideName, 14, {"名前の長...", 0, "7%"}},
      {kWideName, 13, {"名前の...", 0, "7%"}},
  };
  for (const auto& c : cases) {
    const LiveLine fitted = FitLiveLine(c.line, 5, c.cells);
    EXPECT_EQ(fitted, c.expected) << c.line.text << " in " << c.cells << ": got \"" << fitted.text
                                  << "\" " << fitted.bar_cells << " \"" << fitted.tail << "\"";
  }
}

TEST(LiveLineTest, NeverTakesMoreCellsThanGiven) {
  for (const LiveLine& line : {kCompiling, kCopyBar, kPadded, kWideName}) {
    for (int cells = 0; cells <= 60; ++cells) {
      const LiveLine fitted = FitLiveLine(line, 5, cells);
      EXPECT_LE(LiveLineCells(fitted), cells) << line.text << " in " << cells;
      EXPECT_LE(fitted.bar_cells, line.bar_cells);
      // What is drawn takes exactly the cells counted.
      EXPECT_EQ(TextCells(JoinLiveLine(fitted, std::string(fitted.bar_cells, '='))),
                LiveLineCells(fitted));
    }
  }
}

TEST(LiveLineTest, JoinsThePartsThatAreDrawnWithOneSpace) {
  EXPECT_EQ(JoinLiveLine(kCompiling, "==>"), kCompiling.text + " [==>] 45%");
  EXPECT_EQ(JoinLiveLine({"", 3, "1%"}, ">  "), "[>  ] 1%");
  EXPECT_EQ(JoinLiveLine({"text", 0, "1%"}, ""), "text 1%");
  EXPECT_EQ(JoinLiveLine({"text", 0, ""}, ""), "text");
  EXPECT_EQ(JoinLiveLine({"", 0, ""}, ""), "");
}

}  // namespace

TEST(LiveLineTest, DrawsATextAndABarFittedIntoTheWidth) {
  const struct {
    std::string text;
    int percent;
    int cells;
    std::string line;
  } cases[] = {
      {"d0  rebuilding", 40, 80, "d0  rebuilding [========            ] 40%"},
      // The bar shrinks to what is left ...
      {"d0  rebuilding", 50, 30, "d0  rebuilding [====     ] 50%"},
      // ... and goes when not even 5 cells are left; then the text is cut.
      {"d0  rebuilding", 50, 20, "d0  rebuilding 50%"},
      {"d0  rebuilding", 50, 10, "d0 ... 50%"},
      {"d0  rebuilding", -1, 80, "d0  rebuilding"},
      {"d0", 250, 20, "d0 [==========] 100%"},  // an overfull count shows as full
      {"abc", -1, 0, ""},
  };
  for (const auto& c : cases) {
    const std::string line = DrawTextAndBar(c.text, c.percent, 20, c.cells);
    EXPECT_EQ(line, c.line) << c.text << " in " << c.cells;
    EXPECT_LE(TextCells(line), c.cells);
  }
}
