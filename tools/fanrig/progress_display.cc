#include "progress_display.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "console.h"
#include "live_line.h"

namespace {

// A tab at the start of a line moves to the ninth column.
constexpr int kTabCells = 8;
// A bar shorter than this tells too little to be worth its cells.
constexpr int kShortestBar = 5;
constexpr int kCopyBarCells = 30;
constexpr int kCompileBarCells = 20;
// The Compiling line at 100, tab included.
constexpr int kWidestStatusCells = 53;

// `width` cells: "=" before `filled`, ">" at `filled`, spaces after it.
std::string BarCells(int width, double filled) {
  // Compared in floating point so that an overfull bar (a count far above the
  // total) cannot overflow an integer conversion.
  std::string bar(width, ' ');
  for (int i = 0; i < width; ++i) {
    if (i < filled) {
      bar[i] = '=';
    } else if (i < filled + 1) {
      bar[i] = '>';
      break;
    }
  }
  return bar;
}

// The coloured label of a phase, as colour is set for this run.
std::string PhaseLabel(BuildPhase phase) {
  switch (phase) {
    case BuildPhase::Configuring:
      return ConsoleFormat("\033[33m[1/3] Configuring\033[0m");
    case BuildPhase::Compiling:
      return ConsoleFormat("\033[33m[2/3] Compiling  \033[0m");
    case BuildPhase::Linking:
      return ConsoleFormat("\033[33m[3/3] Linking    \033[0m");
  }
  return "";
}

// `line` fitted into the cells after the tab of a terminal `columns` wide;
// `line` itself when `columns` is 0. Fitted as if the percentage in its tail
// were as wide as "100%", so that the bar keeps its length while the
// percentage grows.
LiveLine FittedAfterTab(const LiveLine& line, int columns) {
  if (columns == 0) return line;
  const int cells = columns - kTabCells;
  constexpr std::string_view kWidestPercent = "100%";
  LiveLine widest = line;
  if (!line.tail.empty() && TextCells(line.tail) < TextCells(kWidestPercent)) {
    widest.tail = kWidestPercent;
  }
  LiveLine fitted = FitLiveLine(widest, kShortestBar, cells);
  fitted.tail = line.tail;
  if (LiveLineCells(fitted) <= cells) return fitted;
  return FitLiveLine(line, kShortestBar, cells);
}

}  // namespace

namespace {

// A copy bar over many files draws the same line for many of them in a row: a
// line is made again only when what it is made from changes.
struct CopyBarLine {
  int columns = -1;
  std::string tail;  // the percentage
  LiveLine fitted;   // for `columns` and `tail`
  std::int64_t filled = -1;
  std::string text;  // from the tab, without the "\r"
};

// Brings `line` to the line of `current` out of `total` (not 0) for a
// terminal `columns` wide; true when its text changed.
bool UpdateCopyBarLine(std::uint64_t current, std::uint64_t total, int columns, CopyBarLine& line) {
  const float fraction = static_cast<float>(current) / static_cast<float>(total);
  fmt::memory_buffer tail;
  fmt::format_to(std::back_inserter(tail), "{:.0f}%", static_cast<double>(fraction) * 100.0);
  const std::string_view tail_text(tail.data(), tail.size());
  if (columns != line.columns || tail_text != line.tail) {
    line.columns = columns;
    line.tail = tail_text;
    line.fitted = FittedAfterTab({"", kCopyBarCells, line.tail}, columns);
    line.filled = -1;
  }
  // Truncated toward zero: the whole cells that are done.
  const auto cells = static_cast<float>(line.fitted.bar_cells);
  const auto filled = static_cast<std::int64_t>(std::min(cells * fraction, cells + 1.0f));
  if (filled == line.filled) return false;
  line.filled = filled;
  line.text = "\t" + JoinLiveLine(line.fitted,
                                  BarCells(line.fitted.bar_cells, static_cast<double>(filled)));
  return true;
}

}  // namespace

std::string ProgressBarLine(std::uint64_t current, std::uint64_t total, int columns) {
  if (total == 0) return "";
  CopyBarLine line;
  UpdateCopyBarLine(current, total, columns, line);
  return line.text;
}

std::string BuildStatusLine(BuildPhase phase, std::int32_t value, int columns) {
  if (phase != BuildPhase::Compiling) {
    // The blanks cover most of a Compiling line drawn before.
    return "\t" + FittedAfterTab({PhaseLabel(phase) + std::string(21, ' '), 0, ""}, columns).text;
  }
  const LiveLine line =
      FittedAfterTab({PhaseLabel(phase), kCompileBarCells, fmt::format("{}%", value)}, columns);
  const double filled =
      static_cast<double>(static_cast<std::int64_t>(value / 100.0 * line.bar_cells));
  return "\t" + JoinLiveLine(line, BarCells(line.bar_cells, filled));
}

void DisplayProgressBar(std::uint64_t current, std::uint64_t total) {
  if (total == 0 || !ProgressShown()) return;  // not even a live line is begun
  // One line per file, as many times as there are files; a line that only
  // repeats the one before is not worth a write of its own.
  thread_local CopyBarLine line;
  const bool changed = UpdateCopyBarLine(current, total, ConsoleBeginLiveLine(), line);
  ConsolePrint("{}\r", line.text);
  if (changed || current == 0 || current == total) ConsoleFlush();
  if (current == total) ConsolePrint("\n");
}

void DrawBuildStatus(BuildPhase phase, std::int32_t value) {
  if (!ProgressShown()) return;
  ConsolePrint("{}\r", BuildStatusLine(phase, value, ConsoleBeginLiveLine()));
}

void DisplayBuildStatus(BuildPhase phase, std::int32_t value) {
  DrawBuildStatus(phase, value);
  ConsoleFlush();
}

void ClearBuildStatus() {
  if (!ProgressShown()) return;
  const int columns = ConsoleBeginLiveLine();
  const int blanks = columns == 0 ? kWidestStatusCells : std::min(kWidestStatusCells, columns);
  ConsolePrint("{}\r", std::string(blanks, ' '));
}
