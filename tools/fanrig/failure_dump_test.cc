#include "failure_dump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "build_log.h"

namespace {

// The colour pattern as a regular expression: the definition that the
// hand-written matcher must reproduce.
std::string StripWithRegex(const std::string& text) {
  static const std::regex pattern("(\\x1b|\\\\e|\\\\033)\\[[0-9;]*m");
  return std::regex_replace(text, pattern, "");
}

TEST(StripAnsiColoursTest, RemovesColourSequencesOnlyAsThePatternDoes) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain [1;2m text", "plain [1;2m text"},
      {"\033[0m", ""},
      {"\033[m", ""},
      {"a\033[1;38;5;196mb\033[0mc", "abc"},
      {"\\e[31mred\\e[0m", "red"},
      {"\\033[32mgreen\\033[0m", "green"},
      // Not colour sequences: no final m, other parameters, other spellings.
      {"\033[12", "\033[12"},
      {"\033[2K\033[?25l", "\033[2K\033[?25l"},
      {"\033[1 m", "\033[1 m"},
      {"\\x1b[0m", "\\x1b[0m"},
      {"\\E[0m", "\\E[0m"},
      {"\033\033[0m[0m", "\033[0m"},
      // Cut short at the end of the text, and introducers run together.
      {"\\", "\\"},
      {"\\0", "\\0"},
      {"\\03", "\\03"},
      {"\\033", "\\033"},
      {"\\033[", "\\033["},
      {"\\033[1;", "\\033[1;"},
      {"\\\\e[0m", "\\"},
      {"\\\\033[0m", "\\"},
      {"\\e\\e[0m", "\\e"},
      {"\\033\\e[1m[0m", "\\033[0m"},
      {"\\0330[1m", "\\0330[1m"},
      {"x\033[;;m\033[0;m y", "x y"},
      {std::string("a\0\033[1mb", 7), std::string("a\0b", 3)},
      {"\xff\033[0m\x80", "\xff\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripAnsiColours(c.text), c.expected) << c.text;
    EXPECT_EQ(StripWithRegex(c.text), c.expected) << c.text;
  }
}

// Random texts made of the bytes that matter to the matcher, long enough to
// cross its 16-byte steps at every offset: the matcher agrees with the
// pattern, and a chunk appended after other text keeps that text and is
// framed as the dump shows it.
TEST(StripAnsiColoursTest, AgreesWithThePatternOnRandomTexts) {
  const std::string alphabet("\x1b\\e03[;m1x\0\n", 12);
  const std::string before = "kept before";
  const failure_dump_internal::DumpTexts& texts = failure_dump_internal::Texts();
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < 5000; ++round) {
      std::string text(random() % 80, ' ');
      for (char& c : text) c = alphabet[random() % alphabet.size()];
      const std::string expected = StripWithRegex(text);
      ASSERT_EQ(StripAnsiColours(text), expected) << ::testing::PrintToString(text);
      std::string out = before;
      AppendChunkForDump(text, &out);
      ASSERT_EQ(out, before + texts.prefix + expected + texts.suffix)
          << ::testing::PrintToString(text);
    }
  }
}

// Each chunk's text as the dump writes it.
std::string Piece(const std::string& text) { return "\t\033[31m  " + text + "\033[0m"; }

TEST(FailureDumpTest, DumpsEveryChunkInOrderBetweenTheDashes) {
  const std::string dashes = "\033[31m\t" + std::string(40, '-') + "\033[0m\n";
  const std::string head = "\033[31m\t[ERROR] Rebuild Failed! Dump Log Below:\033[0m\n" + dashes;

  std::string err;
  BuildLog empty;
  EXPECT_EQ(FailureDumpText(empty, &err), head + dashes);

  // Enough chunks that the dump is written in several pieces; each chunk is
  // cleaned on its own, so a sequence cut between two chunks stays, and a
  // chunk whose text a NUL ends at once shows empty. Most of the log is in the
  // temporary file.
  BuildLog log(1000, AppendChunkForDump);
  const auto ignore = [](std::string_view) {};
  std::string expected = head;
  for (int i = 0; i < 5000; ++i) {
    log.TakeIn("\033[1mline\033[0m " + std::to_string(i) + "\n", ignore);
    expected += Piece("line " + std::to_string(i) + "\n");
  }
  const std::string filler(508, 'y');
  log.TakeIn("\\03" + filler + "3[1mcut\n" + std::string("\0\n", 2) + "\\e[1", ignore);
  log.TakeIn("mend", ignore);
  log.Finish(ignore);
  expected += Piece("\\03" + filler) + Piece("3[1mcut\n") + Piece("") + Piece("end");
  EXPECT_EQ(FailureDumpText(log, &err), expected + dashes);
  EXPECT_TRUE(log.uses_file());
  EXPECT_EQ(err, "");
}

}  // namespace
