/*
 * Checks QuoteForShell by handing its output to a real shell and by comparing it with fixed
 * expected text.
 */
#include "shell_quote.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/run_command.h"

namespace {

// Every hostile text must reach a real shell as exactly that text.
TEST(QuoteForShellTest, RealShellSeesTheLiteralText) {
  const std::string texts[] = {
      "",
      "plain",
      "two words",
      "it's",
      "''",
      "$(touch /tmp/kavo-quote-pwned)",
      "`touch /tmp/kavo-quote-pwned`",
      "$HOME ${PATH} *",
      "line\nbreak",
      "-n",
      "back\\slash\"quote",
      "\x01\x7f\xff",
  };
  for (const std::string& text : texts) {
    // printf '%s' writes its argument with no newline and no escape handling, so the output must
    // equal the text byte for byte, the empty text included.
    auto result = testsupport::RunCommand("printf '%s' " + QuoteForShell(text));
    EXPECT_EQ(result.exit_code, 0) << text;
    EXPECT_EQ(result.output, text);
  }
}

TEST(QuoteForShellTest, SingleQuotesAreWrittenOutSeparately) {
  EXPECT_EQ(QuoteForShell("a'b"), "'a'\\''b'");
  EXPECT_EQ(QuoteForShell(""), "''");
}

}  // namespace
