/*
 * Tests the colour decisions and colour-sequence stripping from console.h, and that ConsolePrint
 * never alters inserted text. The first three tests call the pure functions with explicit inputs,
 * so they pass whatever NO_COLOR holds in the test's environment. The last one captures standard
 * output and builds its expectation from ColourEnabled(), so it holds with colour on or off.
 */
#include "console.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/stdout_capture.h"

namespace {

TEST(ConsoleTest, ColourIsOffOnlyForANonEmptyNoColor) {
  EXPECT_TRUE(ColourWanted(nullptr));
  EXPECT_TRUE(ColourWanted(""));
  EXPECT_FALSE(ColourWanted("1"));
  EXPECT_FALSE(ColourWanted("0"));  // any value counts, even "0"
  EXPECT_FALSE(ColourWanted(" "));
}

TEST(ConsoleTest, ColourFollowsTheChoiceAndNoColorOverrulesIt) {
  const struct {
    ColourChoice choice;
    const char* no_color;
    bool terminal, wanted;
  } cases[] = {
      {ColourChoice::kAlways, nullptr, false, true},  // today's default, also into a pipe
      {ColourChoice::kAlways, "1", true, false},     {ColourChoice::kAuto, nullptr, true, true},
      {ColourChoice::kAuto, nullptr, false, false},  {ColourChoice::kAuto, "", false, false},
      {ColourChoice::kAuto, "1", true, false},       {ColourChoice::kNever, nullptr, true, false},
  };
  // A failing row is named by its choice as a number, its NO_COLOR value or "unset", and its
  // terminal flag.
  for (const auto& c : cases) {
    EXPECT_EQ(ColourWanted(c.choice, c.no_color, c.terminal), c.wanted)
        << static_cast<int>(c.choice) << " " << (c.no_color ? c.no_color : "unset") << " "
        << c.terminal;
  }
}

TEST(ConsoleTest, DropsOnlyColourSequences) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"\033[31mConfig Decode Failed\033[0m\n", "Config Decode Failed\n"},
      {"\t\033[33m[2/3] Compiling  \033[0m [{}] {}%\r", "\t[2/3] Compiling   [{}] {}%\r"},
      {"\033[1;31mbold\033[m", "bold"},
      // Not colour sequences: kept byte for byte.
      {"\033[2K erase line", "\033[2K erase line"},
      {"\033]0;title\007", "\033]0;title\007"},
      {"\033[31", "\033[31"},
      {"[31m no escape", "[31m no escape"},
      {"\033", "\033"},
      {"tab\tcr\rnl\n", "tab\tcr\rnl\n"},
  };
  // Only ESC "[" digits and ";" ending in "m" go: "\033[2K" ends in K, "\033[31" never reaches an
  // "m", and "[31m" has no ESC, so all three stay whole.
  for (const auto& c : cases) EXPECT_EQ(WithoutColourSequences(c.text), c.expected) << c.text;
}

TEST(ConsoleTest, InsertedTextIsNeverAltered) {
  // A build's log line carries its own colour sequence; only the format's own
  // sequences follow the colour setting of this process.
  const std::string chunk = "\033[32mlog\033[0m line\n";
  testsupport::StdoutCapture capture;
  // With colour off only the format's own "\033[31m" and "\033[0m" are dropped; the green sequence
  // inside `chunk` reaches the output unchanged.
  ConsolePrint("\t\033[31m  {}\033[0m", chunk);
  const std::string expected =
      ColourEnabled() ? "\t\033[31m  " + chunk + "\033[0m" : "\t  " + chunk;
  EXPECT_EQ(capture.Finish(), expected);
}

}  // namespace
