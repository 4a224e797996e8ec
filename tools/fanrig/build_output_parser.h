#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "progress_display.h"

// The build phase that a chunk of build output announces: Compiling when it
// contains "Building CXX object" anywhere (even if it also names a link),
// otherwise Linking when it contains "Linking CXX", otherwise none. The
// searches are plain and case-sensitive.
std::optional<BuildPhase> FindPhaseMarker(std::string_view chunk);

// The number written between the first "[" and the first "%" of `chunk`, read
// the way std::stoi reads it: leading white space, one optional sign, decimal
// digits, anything after them ignored. None when either character is missing,
// the "[" does not come before the "%", there is no digit, or the number does
// not fit a 32-bit signed integer. Any value in range is returned, not only
// 0 to 100.
std::optional<std::int32_t> ParseProgressPercentage(std::string_view chunk);
