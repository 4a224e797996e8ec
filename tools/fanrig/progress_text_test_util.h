#pragma once

// Test helper: the expected text of the progress display's lines.

#include <string>

namespace fanrig_testing {

// `width` cells: `filled` "=", then one ">" unless the bar is full, then spaces.
inline std::string BarCells(int width, int filled) {
  if (filled >= width) return std::string(width, '=');
  return std::string(filled, '=') + ">" + std::string(width - filled - 1, ' ');
}

// One drawing of the 30-cell copy progress bar with `filled` cells and the
// shown percentage (no newline).
inline std::string ProgressLine(int filled, const std::string& percent) {
  return "\t[" + BarCells(30, filled) + "] " + percent + "%\r";
}

}  // namespace fanrig_testing
