#include "quoted_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QuotedNameTest, QuotesWhatGitStatusQuotesAndLeavesTheRest) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"web-api", "web-api"},
      {"my app", "my app"},  // a space alone needs no quotes
      {"-n", "-n"},
      {"net/IPTable.h", "net/IPTable.h"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // printable UTF-8 stays
      {"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a\nb", "\"a\\nb\""},
      {"a\tb", "\"a\\tb\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\a\b\v\f\r", "\"\\a\\b\\v\\f\\r\""},
      {std::string("nul\0x", 5), "\"nul\\000x\""},
      {"esc\x1b[31m", "\"esc\\033[31m\""},
      {"del\x7f", "\"del\\177\""},
      {"bad\xff", "\"bad\\377\""},                    // not UTF-8
      {"lone\xc3", "\"lone\\303\""},                  // a character cut short
      {"over\xc0\xaf", "\"over\\300\\257\""},         // an overlong "/"
      {"c1\xc2\x85", "\"c1\\302\\205\""},             // U+0085, a control character
      {"sur\xed\xa0\x80", "\"sur\\355\\240\\200\""},  // a surrogate
      {"\xc3\xa9\n", "\"\xc3\xa9\\n\""},              // UTF-8 stays inside quotes too
  };
  for (const auto& c : cases) EXPECT_EQ(QuotedName(c.name), c.shown) << c.shown;
}

}  // namespace
