/*
 * Tests the URL functions of PathTraversal in two ways: fixed tables of cases for UrlDecode,
 * InlineHasTraversalPattern, HasPathTraversalPattern, AnalyzeUrlTraversal and ToString, and
 * generated texts checked against the reference checks of the test-support header, which decode
 * into a copy and test the copy. Each generated text is also read by every TextReader that
 * CanReadWith accepts on this machine, through the ...With functions, so the byte-at-a-time reader
 * and the 64-byte readers must give the same answers. The generators use fixed seeds, so a failure
 * comes back with the same text on the next run.
 */
#include "PathTraversal.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "UrlScanReaders_test_support.h"
#include "UrlTraversalReference_test_support.h"

namespace {

using PathTraversal::UrlSafetyStatus;
namespace test_support = PathTraversal::test_support;

// Inputs in which every byte with a meaning to these functions turns up often.
std::vector<std::string> GeneratedInputs(std::size_t count) {
  // Every byte with a meaning to the checks is here ('.', '/', backslash, '%') along with the hex
  // digits that make "%2e", "%2E", "%2f", "%2F" and "%5c" turn up by chance, as well as broken
  // escapes.
  static constexpr std::string_view kAlphabet = "./\\%2eE5cfaF0";
  // A fixed seed: the generated cases are the same on every run.
  // NOLINTNEXTLINE(cert-msc51-cpp)
  std::mt19937 generator(20240613);
  // Lengths run from 0 to 24 inclusive, so the empty text and the one- and two-byte texts are all
  // drawn.
  std::uniform_int_distribution<std::size_t> length(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::vector<std::string> inputs;
  inputs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The text starts as spaces, but the next line overwrites each byte, so no space is left in
    // any input.
    std::string text(length(generator), ' ');
    for (char& c : text) c = kAlphabet[pick(generator)];
    inputs.push_back(std::move(text));
  }
  return inputs;
}

// Long inputs of ordinary names with a few pieces that matter to the checks
// dropped in at random places, and runs of those pieces alone: lengths that
// cross the 64-byte blocks the checks read at once.
std::vector<std::string> GeneratedLongInputs(std::size_t count) {
  // Besides encoded dots and separators, the pieces hold broken escapes ("%", "%2", "%25" followed
  // by anything) and the byte 0xFF, which has its high bit set.
  static constexpr std::string_view kPieces[] = {"%2e", "%2E", "%2f",  "%2F", "%5c",  "%5C",   ".",
                                                 "..",  "/",   "\\",   "%",   "%25",  "%2",    "e",
                                                 "2",   "a",   "\xff", "/..", "..\\", "%2e%2e"};
  // A fixed seed: the generated cases are the same on every run.
  // NOLINTNEXTLINE(cert-msc51-cpp)
  std::mt19937 generator(90210);
  // Up to 300 bytes, so texts end at many places within and past several 64-byte blocks; the
  // readers only read in blocks from 66 bytes on.
  std::uniform_int_distribution<std::size_t> length(0, 300);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<std::string> inputs;
  inputs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    const std::size_t size = length(generator);
    // Every fourth input is made of pieces alone; the other three are runs of 'k' and '/' with a
    // few pieces dropped in.
    if (i % 4 == 0) {
      while (text.size() < size) text += kPieces[piece(generator)];
    } else {
      while (text.size() < size) text += percent(generator) < 12 ? '/' : 'k';
      // 0 to 99 modulo 5 gives 0 to 4 pieces, each count equally likely.
      for (int drop = percent(generator) % 5; drop > 0; --drop) {
        // The position is percent of the current size, rounded down: with size 200 and a draw of
        // 50 the piece goes in at 100. Since the draw is at most 99, a piece never lands after the
        // last byte of a non-empty text.
        text.insert(percent(generator) * text.size() / 100, kPieces[piece(generator)]);
      }
    }
    inputs.push_back(std::move(text));
  }
  return inputs;
}

TEST(UrlDecodeTest, DecodesOneLevelAndCopiesMalformedSequences) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // Any '%' that is not followed by two hex digits is copied as it is, and decoding then goes on
  // at the next byte. In "%%41" the first '%' is followed by '%' and '4', so it stays, and "%41"
  // after it decodes to "A". "%252e" decodes only once, to "%2e".
  const Case cases[] = {
      {"", ""},
      {"a+b", "a+b"},
      {"%41%62c", "Abc"},
      {"%2F", "/"},
      {"%2f", "/"},
      {"%2e%2E", ".."},
      {"%", "%"},
      {"%4", "%4"},
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"%1G", "%1G"},
      {"%G1", "%G1"},
      {"%%41", "%A"},
      {"%252e", "%2e"},
      {"a%2", "a%2"},
      {"%41%", "A%"},
      {"%00", std::string_view("\0", 1)},
      {"%C3%A9", "\xC3\xA9"},
      {"\xFF%7e", "\xFF~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathTraversal::UrlDecode(c.input), c.expected) << "input '" << c.input << "'";
  }
}

TEST(UrlDecodeTest, EveryByteSurvivesPercentEncoding) {
  static constexpr char kDigits[] = "0123456789abcdefABCDEF";
  std::string original;
  std::string encoded;
  // Builds all 256 bytes, each one encoded. For odd bytes the offset 6 moves a digit from a-f to
  // A-F: 0xAB (171, odd) gives high 10 → kDigits[16] 'A' and low 11 → 'B', so both cases of digit
  // get decoded.
  for (int byte = 0; byte < 256; ++byte) {
    original.push_back(static_cast<char>(byte));
    // Alternate lower- and upper-case digits.
    const int offset = byte % 2 == 0 ? 0 : 6;
    const int high = byte / 16;
    const int low = byte % 16;
    encoded += '%';
    encoded += high < 10 ? kDigits[high] : kDigits[high + offset];
    encoded += low < 10 ? kDigits[low] : kDigits[low + offset];
  }
  EXPECT_EQ(PathTraversal::UrlDecode(encoded), original);
}

// The plain test decodes nothing and treats a backslash as an ordinary byte, which is why
// "%2e%2e/" and "\\..\\" do not match, and dots that are part of a longer name never match.
TEST(InlineHasTraversalPatternTest, MatchesOnlyWholeDotDotSegmentsBetweenSlashes) {
  for (std::string_view text : {"", ".", "...", ".../", "a..", "..a", "/...", "a/..b", "%2e%2e/",
                                "..\\x", "\\..\\", "/.", "./", "a/.../b"}) {
    EXPECT_FALSE(PathTraversal::InlineHasTraversalPattern(text)) << "'" << text << "'";
  }
  for (std::string_view text :
       {"..", "../", "../x", "/..", "a/..", "a/../b", "/a/b/..", "/../", "x/y/z/../"}) {
    EXPECT_TRUE(PathTraversal::InlineHasTraversalPattern(text)) << "'" << text << "'";
  }
}

// "%252e%252e%252f" decodes once to "%2e%2e%2f", which has no pattern; "%2e%2e%2e" decodes to
// "...", a longer name.
TEST(HasPathTraversalPatternTest, DecodesOnceAndReadsBackslashAsSlash) {
  for (std::string_view text : {"", "/a/b", "%252e%252e%252f", "%2e%2e%2e", "/a/%2e%2ex"}) {
    EXPECT_FALSE(PathTraversal::HasPathTraversalPattern(text)) << "'" << text << "'";
  }
  for (std::string_view text :
       {"%2e%2e%2f", "/a/%2E%2E/b", "..%5cx", "..\\x", "/a/../b", "x%2f%2e%2e"}) {
    EXPECT_TRUE(PathTraversal::HasPathTraversalPattern(text)) << "'" << text << "'";
  }
}

// "/a/../%2e%2e/b" holds both a plain and an encoded climb and is classed literal: the climb that
// is written plainly decides.
TEST(AnalyzeUrlTraversalTest, ClassifiesPlainAndEncodedTraversal) {
  struct Case {
    std::string_view input;
    UrlSafetyStatus expected;
  };
  const Case cases[] = {
      {"", UrlSafetyStatus::Safe},
      {"/index.html", UrlSafetyStatus::Safe},
      {"%252e%252e%252f", UrlSafetyStatus::Safe},
      {"/a/..b/c", UrlSafetyStatus::Safe},
      {"..", UrlSafetyStatus::LiteralTraversal},
      {"/a/../b", UrlSafetyStatus::LiteralTraversal},
      {"..\\conf", UrlSafetyStatus::LiteralTraversal},
      {"/a/../%2e%2e/b", UrlSafetyStatus::LiteralTraversal},
      {"%2e%2e", UrlSafetyStatus::EvasiveTraversal},
      {"/a/%2e%2e/b", UrlSafetyStatus::EvasiveTraversal},
      {"..%2f", UrlSafetyStatus::EvasiveTraversal},
      {"/..%2f", UrlSafetyStatus::EvasiveTraversal},
      {".%2e/x", UrlSafetyStatus::EvasiveTraversal},
      {"..%5cconf", UrlSafetyStatus::EvasiveTraversal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathTraversal::AnalyzeUrlTraversal(c.input), c.expected)
        << "input '" << c.input << "'";
  }
}

// A view whose data pointer is null but whose length is 3.
TEST(AnalyzeUrlTraversalTest, RejectsANullViewWithLength) {
  EXPECT_THROW(PathTraversal::AnalyzeUrlTraversal(std::string_view(nullptr, 3)), std::logic_error);
}

TEST(ToStringTest, NamesEachMemberAndAnythingElseUnknown) {
  EXPECT_EQ(PathTraversal::ToString(UrlSafetyStatus::Safe), "Safe");
  EXPECT_EQ(PathTraversal::ToString(UrlSafetyStatus::LiteralTraversal), "LiteralTraversal");
  EXPECT_EQ(PathTraversal::ToString(UrlSafetyStatus::EvasiveTraversal), "EvasiveTraversal");
  // The underlying type is int, so 3 and -1 are both values this enumeration can hold outside its
  // members.
  EXPECT_EQ(PathTraversal::ToString(static_cast<UrlSafetyStatus>(3)), "Unknown??");
  EXPECT_EQ(PathTraversal::ToString(static_cast<UrlSafetyStatus>(-1)), "Unknown??");
}

// Every way of reading the text this machine offers.
std::vector<PathTraversal::TextReader> Readers() {
  using PathTraversal::TextReader;
  std::vector<TextReader> readers;
  for (TextReader reader : {TextReader::kBytes, TextReader::kAvx2, TextReader::kAvx512}) {
    if (PathTraversal::CanReadWith(reader)) readers.push_back(reader);
  }
  return readers;
}

// The single-pass checks, read every way, give the answers of decoding into a
// copy and testing the copy.
TEST(TraversalChecksTest, AgreeWithDecodeThenScan) {
  // 20000 short inputs and 20000 long ones, all checked against the reference.
  std::vector<std::string> inputs = GeneratedInputs(20000);
  for (std::string& text : GeneratedLongInputs(20000)) inputs.push_back(std::move(text));
  // Indexed by the int value of each status (0 Safe, 1 LiteralTraversal, 2 EvasiveTraversal),
  // matching the enumeration's values.
  int seen[3] = {};
  for (const std::string& text : inputs) {
    const UrlSafetyStatus expected = test_support::ReferenceAnalyzeUrlTraversal(text);
    const bool found = test_support::ReferenceHasPathTraversalPattern(text);
    // ASSERT stops at the first disagreement, so the output names a single failing text rather
    // than thousands.
    ASSERT_EQ(PathTraversal::AnalyzeUrlTraversal(text), expected) << "'" << text << "'";
    ASSERT_EQ(PathTraversal::HasPathTraversalPattern(text), found) << "'" << text << "'";
    for (PathTraversal::TextReader reader : Readers()) {
      ASSERT_EQ(PathTraversal::AnalyzeUrlTraversalWith(reader, text), expected)
          << "reader " << static_cast<int>(reader) << ", '" << text << "'";
      ASSERT_EQ(PathTraversal::HasPathTraversalPatternWith(reader, text), found)
          << "reader " << static_cast<int>(reader) << ", '" << text << "'";
    }
    ++seen[static_cast<int>(expected)];
  }
  // Every answer turns up often enough to mean something.
  for (int count : seen) EXPECT_GT(count, 1000);
}

// A traversal, or a near miss, at every distance from both ends of a long
// text, read every way: inside it, opening it and closing it.
TEST(TraversalChecksTest, JudgePiecesAtEveryOffset) {
  struct Case {
    std::string_view piece;
    UrlSafetyStatus expected;
    bool opens = false;   // stands at the start only
    bool closes = false;  // stands at the end only
  };
  const Case cases[] = {
      {"/../", UrlSafetyStatus::LiteralTraversal},
      {"\\..\\", UrlSafetyStatus::LiteralTraversal},
      {"/%2e%2e/", UrlSafetyStatus::EvasiveTraversal},
      {"/.%2E/", UrlSafetyStatus::EvasiveTraversal},
      {"/%2e./", UrlSafetyStatus::EvasiveTraversal},
      {"%2f..%5C", UrlSafetyStatus::EvasiveTraversal},
      {"/..%2f", UrlSafetyStatus::EvasiveTraversal},
      {"/.../", UrlSafetyStatus::Safe},
      {"/..k/", UrlSafetyStatus::Safe},
      {"/%2e%2e%2e/", UrlSafetyStatus::Safe},
      {"/%252e%252e/", UrlSafetyStatus::Safe},
      {"/%2e/", UrlSafetyStatus::Safe},
      {"../", UrlSafetyStatus::LiteralTraversal, true},
      {".%2e/", UrlSafetyStatus::EvasiveTraversal, true},
      {"%2e.\\", UrlSafetyStatus::EvasiveTraversal, true},
      {"%2e%2e%2f", UrlSafetyStatus::EvasiveTraversal, true},
      {"..k/", UrlSafetyStatus::Safe, true},
      {"\\..", UrlSafetyStatus::LiteralTraversal, false, true},
      {"/.%2e", UrlSafetyStatus::EvasiveTraversal, false, true},
      {"%5c%2e%2E", UrlSafetyStatus::EvasiveTraversal, false, true},
      {"/k..", UrlSafetyStatus::Safe, false, true},
  };
  for (const Case& c : cases) {
    // A piece that only opens is placed at lead 0 alone; every other piece gets 0 to 139 leading
    // 'k's, a byte with no meaning to the checks.
    for (std::size_t lead = 0; lead < (c.opens ? 1 : 140); ++lead) {
      for (std::size_t trail = 0; trail < (c.closes ? 1 : 140); ++trail) {
        // Pieces that stand in the middle skip pairs whose combined length exceeds 200 (for
        // example lead 139, trail 62), which bounds the run time. Opening and closing pieces keep
        // all 140 lengths on their free side.
        if (!c.opens && !c.closes && lead + trail > 200) continue;
        const std::string text =
            std::string(lead, 'k') + std::string(c.piece) + std::string(trail, 'k');
        for (PathTraversal::TextReader reader : Readers()) {
          ASSERT_EQ(PathTraversal::AnalyzeUrlTraversalWith(reader, text), c.expected)
              << "reader " << static_cast<int>(reader) << ", '" << text << "'";
          // The plain yes/no check must be true exactly when the classification is not Safe.
          ASSERT_EQ(PathTraversal::HasPathTraversalPatternWith(reader, text),
                    c.expected != UrlSafetyStatus::Safe)
              << "reader " << static_cast<int>(reader) << ", '" << text << "'";
        }
      }
    }
  }
}

// Properties that hold for every text, checked over generated inputs.
TEST(UrlTraversalPropertyTest, HoldForGeneratedInputs) {
  for (const std::string& text : GeneratedInputs(20000)) {
    const std::string decoded = PathTraversal::UrlDecode(text);
    // A three-byte escape turns into one byte and every other byte is copied, so decoding never
    // makes a text longer, and without a '%' it changes nothing.
    ASSERT_LE(decoded.size(), text.size()) << "'" << text << "'";
    if (text.find('%') == std::string::npos) {
      ASSERT_EQ(decoded, text);
    }

    const UrlSafetyStatus status = PathTraversal::AnalyzeUrlTraversal(text);
    ASSERT_EQ(status != UrlSafetyStatus::Safe, PathTraversal::HasPathTraversalPattern(text))
        << "'" << text << "'";

    // Backslashes are made into slashes first, since the inline test reads a backslash as an
    // ordinary byte while AnalyzeUrlTraversal reads it as a separator.
    std::string raw = text;
    for (char& c : raw) c = c == '\\' ? '/' : c;
    const bool literal = PathTraversal::InlineHasTraversalPattern(raw);
    // A pattern in plain sight is literal; every other finding is evasive.
    ASSERT_EQ(status == UrlSafetyStatus::LiteralTraversal, literal) << "'" << text << "'";
  }
}

}  // namespace
