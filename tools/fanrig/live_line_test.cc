#include "live_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LiveLineTest, FitsTheTextAndABarIntoTheWidth) {
  const struct {
    std::string text;
    int percent;
    int width;
    std::string line;
  } cases[] = {
      // Room for the widest bar.
      {"d0  rebuilding", 40, 80, "d0  rebuilding [========            ] 40%"},
      // The bar shrinks to what is left ...
      {"d0  rebuilding", 50, 30, "d0  rebuilding [====     ] 50%"},
      // ... and goes when not even 5 cells are left; then the text is cut.
      {"d0  rebuilding", 50, 20, "d0  rebuilding"},
      {"d0  rebuilding", 50, 6, "d0  re"},
      {"d0  rebuilding", -1, 80, "d0  rebuilding"},
      {"d0", 250, 20, "d0 [==========] 100%"},  // an overfull count shows as full
      // Cut between characters, never inside one: "é" is two bytes, one cell.
      {"\xc3\xa9t\xc3\xa9", -1, 2, "\xc3\xa9t"},
      {"abc", -1, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitLiveLine(c.text, c.percent, c.width), c.line) << c.text << " " << c.width;
  }
}

}  // namespace
