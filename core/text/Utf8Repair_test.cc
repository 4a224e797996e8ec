/*
 * Checks kavo::ReplaceIllFormedUtf8 and IsWellFormedUtf8 on named cases. It then compares them
 * with the slow textbook_utf8 decoder on every short string, and on every string built from
 * boundary bytes.
 */
#include "Utf8Repair.h"
#include "TextbookUtf8_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// U+FFFD encoded as UTF-8.
constexpr const char* kFFFD = "\xEF\xBF\xBD";

// Each name is a case from the standard's rules. E0 80 80 gives three replacements because E0
// needs A0..BF next, so its subpart is one byte and each 80 is then a stray byte. F0 9F C3 A9
// gives one replacement and keeps C3 A9.
TEST(Utf8RepairTest, EachMaximalIllFormedSubpartBecomesOneReplacementCharacter) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string r = kFFFD;
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII and NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"every length, boundaries",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
       "\xF4\x8F\xBF\xBF",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
       "\xF4\x8F\xBF\xBF"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"two continuations", "\x80\xBF", r + r},
      {"overlong C0 80", "\xC0\x80", r + r},
      {"overlong C1 BF", "\xC1\xBF", r + r},
      {"overlong E0 80 80", "\xE0\x80\x80", r + r + r},
      {"overlong E0 9F BF", "\xE0\x9F\xBF", r + r + r},
      {"overlong F0 8F BF BF", "\xF0\x8F\xBF\xBF", r + r + r + r},
      {"high surrogate ED A0 80", "\xED\xA0\x80", r + r + r},
      {"low surrogate ED BA AA", "x\xED\xBA\xAAy", "x" + r + r + r + "y"},
      {"surrogate pair as two triples", "\xED\xA0\xBD\xED\xB8\x80", r + r + r + r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"F5 to FF", "\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF",
       r + r + r + r + r + r + r + r + r + r + r},
      {"cut off at the end: 2 of 3", "ab\xE2\x82", "ab" + r},
      {"cut off at the end: 3 of 4", "\xF0\x9F\x98", r},
      {"cut off at the end: lead only", "\xC3", r},
      {"cut off by ASCII",
       "\xE2\x82"
       "a\xC3"
       "b",
       r + "a" + r + "b"},
      {"cut off by a new lead", "\xF0\x9F\xC3\xA9", r + "\xC3\xA9"},
      {"cut off by a stray byte", "\xE2\x82\xFF", r + r},
      // The example the Unicode standard gives for this practice.
      {"standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"long ASCII run before the fault",
       "0123456789abcdef\xFF"
       "0123456789",
       "0123456789abcdef" + r + "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kavo::ReplaceIllFormedUtf8(c.in), c.out);
    // Well-formed input is exactly the input the repair leaves unchanged, and every repaired
    // output must itself be well-formed.
    EXPECT_EQ(kavo::IsWellFormedUtf8(c.in), c.in == c.out);
    EXPECT_TRUE(kavo::IsWellFormedUtf8(c.out));
  }
}

// Every string of up to three bytes, and every four-byte string whose lead
// could start a four-byte form, judged by the textbook decoder.
TEST(Utf8RepairTest, AgreesWithATextbookDecoderOnShortStrings) {
  std::string text;
  std::size_t disagreements = 0;
  // Only the first five disagreements are reported, so that a broad fault does not flood the log.
  const auto check = [&] {
    if (kavo::IsWellFormedUtf8(text) != textbook_utf8::DecodesCompletely(text) &&
        ++disagreements <= 5) {
      ADD_FAILURE() << "disagreement on " << testing::PrintToString(text);
    }
  };
  // Checks all 256 + 65,536 + 16,777,216 strings of one to three bytes.
  for (int a = 0; a < 256; ++a) {
    text.assign(1, static_cast<char>(a));
    check();
    for (int b = 0; b < 256; ++b) {
      text.assign({static_cast<char>(a), static_cast<char>(b)});
      check();
      for (int c = 0; c < 256; ++c) {
        text.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        check();
      }
    }
  }
  // Leads F0..F7 include F5..F7, which must be rejected. The fourth byte takes 7F, 80, BF and C0:
  // just below, at both ends of, and just above the continuation range.
  for (int a = 0xF0; a <= 0xF7; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        for (int d : {0x7F, 0x80, 0xBF, 0xC0}) {
          text.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                       static_cast<char>(d)});
          check();
        }
      }
    }
  }
  EXPECT_EQ(disagreements, 0u);
}

// Every string of up to four bytes drawn from the values at the edges of the
// ranges, repaired by both.
TEST(Utf8RepairTest, ReplacesLikeTheTextbookDefinitionOnBoundaryBytes) {
  // Values on each side of every range the scanner tests, such as 8F/90 for F0 and F4, 9F/A0 for
  // E0 and ED, C1/C2 and F4/F5.
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::size_t disagreements = 0;
  std::string text;
  // The lambda calls itself and checks every prefix on the way down: the empty string plus 25 +
  // 625 + 15,625 + 390,625 strings, 406,901 checks in all.
  const auto extend = [&](auto& self) -> void {
    if (kavo::ReplaceIllFormedUtf8(text) != textbook_utf8::ReplaceIllFormed(text) &&
        ++disagreements <= 5) {
      ADD_FAILURE() << "disagreement on " << testing::PrintToString(text);
    }
    if (text.size() == 4) return;
    for (unsigned char edge : edges) {
      text.push_back(static_cast<char>(edge));
      self(self);
      text.pop_back();
    }
  };
  extend(extend);
  EXPECT_EQ(disagreements, 0u);
}

}  // namespace
