#pragma once

#include <cstdint>
#include <string>

// None of the lines below is drawn when ProgressShown() is false (see console.h).

// The phases of a dependent's build that the rebuild runner recognises.
enum class BuildPhase : std::int32_t {
  Configuring = 0,
  Compiling = 1,
  Linking = 2,
};

// Rewrites the console line with a 30-cell bar and the percentage of `current`
// out of `total`, ending in "\r" and flushed. When `current` equals `total` a
// newline follows so that the finished bar stays. Prints nothing when `total`
// is 0. On a terminal narrower than the line, the line is fitted to it (see
// ProgressBarLine).
void DisplayProgressBar(std::uint64_t current, std::uint64_t total);

// Rewrites the console line with the build phase; while compiling, with a
// 20-cell bar and `value` (a percentage from 0 to 100). Flushed. On a terminal
// narrower than the line, the line is fitted to it (see BuildStatusLine).
void DisplayBuildStatus(BuildPhase phase, std::int32_t value);

// The same line as DisplayBuildStatus, not flushed: for a caller that draws
// many lines at one moment and flushes once after them.
void DrawBuildStatus(BuildPhase phase, std::int32_t value);

// Writes blanks over the build status line and returns to its start ("\r"):
// as many as the widest status line takes (53 cells), or the terminal's width
// when that is narrower. Not flushed.
void ClearBuildStatus();

// The lines themselves, from the tab at their start, without the "\r" at their
// end, for a terminal `columns` cells wide, or at their full width when
// `columns` is 0. A line wider than the terminal is fitted with FitLiveLine
// (live_line.h) into the cells after the tab: the bar shrinks first, down to
// 5 cells, then goes, then the text is shortened; the percentage stays
// longest. The bar never grows beyond its 30 or 20 cells. ProgressBarLine
// is empty when `total` is 0.
std::string ProgressBarLine(std::uint64_t current, std::uint64_t total, int columns);
std::string BuildStatusLine(BuildPhase phase, std::int32_t value, int columns);
