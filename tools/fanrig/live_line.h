#pragma once

#include <string>
#include <string_view>

// One line of the live area: `text`, then (for a `percent` from 0 up; none
// when it is negative) a bar and the percentage, fitted into `width` cells.
// The bar shrinks first, down to a few cells, and goes when even those do not
// fit; then the text is cut, never inside a UTF-8 character. Counts one cell
// per character.
std::string FitLiveLine(std::string_view text, int percent, int width);
