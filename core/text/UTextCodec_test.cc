/*
 * Checks UTextCodec::WtoS at every boundary between encoding lengths, around the surrogate gap,
 * and on values that get replaced.
 */
#include "UTextCodec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The pairs 7F/80, 7FF/800 and FFFF/10000 sit on the length boundaries, D7FF/E000 sit beside the
// surrogates, and 10FFFF is the top value. Each replaced unit gives exactly one U+FFFD, and its
// neighbours are kept.
TEST(UTextCodecTest, EncodesEveryCodePointRangeAndReplacesNonScalarValues) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  };
  const Case cases[] = {
      {L"", ""},
      {L"plain", "plain"},
      {std::wstring(1, L'\0'), std::string(1, '\0')},
      {L"\u007F", "\x7F"},
      {L"\u0080", "\xC2\x80"},
      {L"\u00E9", "\xC3\xA9"},
      {L"\u07FF", "\xDF\xBF"},
      {L"\u0800", "\xE0\xA0\x80"},
      {L"\uD7FF", "\xED\x9F\xBF"},
      {L"\uE000", "\xEE\x80\x80"},
      {L"\uFFFF", "\xEF\xBF\xBF"},
      {L"\U00010000", "\xF0\x90\x80\x80"},
      {L"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      // Surrogates and values above U+10FFFF become U+FFFD, one each.
      {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xEF\xBF\xBD"},
      {std::wstring(1, static_cast<wchar_t>(0xDFFF)), "\xEF\xBF\xBD"},
      {std::wstring(1, static_cast<wchar_t>(0x110000)), "\xEF\xBF\xBD"},
      {std::wstring(1, static_cast<wchar_t>(-1)), "\xEF\xBF\xBD"},
      {std::wstring{L'a', static_cast<wchar_t>(0xDC00), L'b'},
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const Case& c : cases) {
    // PrintToString shows the expected bytes escaped when a case fails.
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(UTextCodec::WtoS(c.wide), c.utf8);
  }
}

}  // namespace
