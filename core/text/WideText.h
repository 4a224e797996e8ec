#pragma once

#include <string>
#include <string_view>

namespace kavo {

// The UTF-8 form of the wide characters in `text` (UTF-32 code points), for
// writing wide-string arguments into narrow text such as log lines. Exactly
// `text.size()` characters are converted, zero characters included; the text
// need not end with a zero. Values that are not Unicode scalar values become
// U+FFFD (see UTextCodec::WtoS). A view with a null pointer and a nonzero
// count raises std::logic_error; allocation failures pass to the caller.
std::string ConvertWStringToUtf8(std::wstring_view text);

}  // namespace kavo
