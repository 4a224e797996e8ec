#pragma once

#include <string>
#include <string_view>

namespace kavo {

// UTF-8 as the Unicode standard defines it (Table 3-7 of its core chapter):
// no overlong forms (C0 80, E0 80 80), no surrogates U+D800..U+DFFF (ED A0 80
// and up), nothing above U+10FFFF (F4 90 80 80 and up), no bytes C0, C1 or
// F5..FF, no continuation byte without its lead, no sequence cut short.

// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
// Cannot fail.
bool IsWellFormedUtf8(std::string_view text) noexcept;

// `text` with every maximal ill-formed subpart replaced by U+FFFD (EF BF BD),
// the replacement the Unicode standard recommends: a lead byte followed by the
// continuation bytes that could still have completed it counts as one subpart,
// and every other stray byte as one subpart of its own. So E1 80 41 gives
// EF BF BD 41, and C0 80 gives two replacement characters. Well-formed
// sequences are copied unchanged; well-formed text is returned as it is.
// Allocation failures pass to the caller.
std::string ReplaceIllFormedUtf8(std::string_view text);

}  // namespace kavo
