/*
 * Checks that ConvertWStringToUtf8 converts only the viewed characters, gives empty text for empty
 * views, throws on a null pointer with a count, and replaces non-scalar values.
 */
#include "WideText.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace {

TEST(ConvertWStringToUtf8Test, ConvertsExactlyTheViewedCharacters) {
  const std::wstring text = L"ab\u00E9cd";
  EXPECT_EQ(kavo::ConvertWStringToUtf8(text),
            "ab\xC3\xA9"
            "cd");
  EXPECT_EQ(kavo::ConvertWStringToUtf8(std::wstring_view(text).substr(1, 3)),
            "b\xC3\xA9"
            "c");

  // The array has no terminator and holds a zero. Six output bytes mean x, a zero byte, y and one
  // three-byte character.
  const wchar_t with_zero[] = {L'x', L'\0', L'y', L'\u20AC'};
  EXPECT_EQ(kavo::ConvertWStringToUtf8(std::wstring_view(with_zero, 4)),
            std::string("x\0y\xE2\x82\xAC", 6));
}

TEST(ConvertWStringToUtf8Test, EmptyViewsGiveEmptyText) {
  EXPECT_EQ(kavo::ConvertWStringToUtf8(std::wstring_view()), "");
  EXPECT_EQ(kavo::ConvertWStringToUtf8(std::wstring_view(nullptr, 0)), "");
  EXPECT_EQ(kavo::ConvertWStringToUtf8(L""), "");
}

TEST(ConvertWStringToUtf8Test, NullPointerWithACountIsALogicError) {
  // The header promises std::logic_error for a null pointer with a nonzero count.
  EXPECT_THROW(kavo::ConvertWStringToUtf8(std::wstring_view(nullptr, 3)), std::logic_error);
}

TEST(ConvertWStringToUtf8Test, NonScalarValuesBecomeReplacementCharacters) {
  // 0xD83D is a surrogate and 0x7FFFFFFF lies above U+10FFFF; each becomes one U+FFFD.
  const wchar_t text[] = {L'a', static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0x7FFFFFFF)};
  EXPECT_EQ(kavo::ConvertWStringToUtf8(std::wstring_view(text, 3)), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
