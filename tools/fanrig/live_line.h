#pragma once

#include <string>
#include <string_view>

// A live line is rewritten in place on a terminal. It must never take more
// cells than the terminal is wide: a terminal wraps a longer line, and every
// redraw from the first column then leaves the wrapped rest behind as a
// fragment on the screen.
//
// Such a line has up to three parts, drawn in this order, with one space
// between two neighbouring parts that are both drawn:
//   text  words such as a build phase or a name, with colour sequences if
//         wanted; blanks at its end pad it to a fixed width;
//   bar   "[" and "]" around `bar_cells` cells; not drawn when 0;
//   tail  what is kept longest, such as a percentage.
// An empty text or tail is not drawn.
struct LiveLine {
  std::string text;
  int bar_cells = 0;
  std::string tail;

  bool operator==(const LiveLine&) const = default;
};

// The cells `text` takes on a UTF-8 terminal. Colour and other control
// sequences (ESC "[" ... final byte) take none; a printable character takes one
// cell, or two when it is a wide (East Asian) one. Anything else - a control
// character, a byte that is not UTF-8 - counts as two cells, which no terminal
// exceeds, so that a count is never too small.
int TextCells(std::string_view text);

// The cells `line` takes as drawn by the rule above.
int LiveLineCells(const LiveLine& line);

// `line` fitted into `cells` cells (a negative count is taken as 0). A line
// that fits is returned as it is. Otherwise, in this order, until it fits:
//   1. the bar is shortened, but not below `shortest_bar` cells;
//   2. the bar is left out;
//   3. the text loses blanks from its end;
//   4. the text is cut and ends in "..." (cut without the dots when fewer
//      than four cells are left for it; left out when none are);
//   5. the tail is cut at its end.
// Colour sequences in the text stay, also after a cut, so that a colour that
// the text turns off is still turned off. The result never takes more than
// `cells` cells; a bar never grows.
LiveLine FitLiveLine(const LiveLine& line, int shortest_bar, int cells);

// `line` as drawn: its parts joined by the rule above, with `bar` (which holds
// `line.bar_cells` cells) between "[" and "]" when `line.bar_cells` is not 0.
std::string JoinLiveLine(const LiveLine& line, std::string_view bar);

// A line of text followed, for a `percent` from 0 up (none when it is
// negative), by a bar of up to `bar_cells` cells filled with "=" in
// proportion and the percentage (above 100 shown as 100), fitted by
// FitLiveLine into `cells` cells and drawn.
std::string DrawTextAndBar(std::string_view text, int percent, int bar_cells, int cells);
