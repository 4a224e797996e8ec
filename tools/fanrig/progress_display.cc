#include "progress_display.h"

#include <fmt/core.h>

#include <algorithm>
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

std::string ProgressBarLine(std::uint64_t current, std::uint64_t total, int columns) {
  if (total == 0) return "";
  const float fraction = static_cast<float>(current) / static_cast<float>(total);
  const LiveLine line = FittedAfterTab(
      {"", kCopyBarCells, fmt::format("{:.0f}%", static_cast<double>(fraction) * 100.0)}, columns);
  // Truncated toward zero: the whole cells that are done.
  const auto cells = static_cast<float>(line.bar_cells);
  const float filled =
      static_cast<float>(static_cast<std::int64_t>(std::min(cells * fraction, cells + 1.0f)));
  return "\t" + JoinLiveLine(line, BarCells(line.bar_cells, filled));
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
  if (total == 0) return;  // not even a live line is begun
  ConsolePrint("{}\r", ProgressBarLine(current, total, ConsoleBeginLiveLine()));
  ConsoleFlush();
  if (current == total) ConsolePrint("\n");
}

void DrawBuildStatus(BuildPhase phase, std::int32_t value) {
  ConsolePrint("{}\r", BuildStatusLine(phase, value, ConsoleBeginLiveLine()));
}

void DisplayBuildStatus(BuildPhase phase, std::int32_t value) {
  DrawBuildStatus(phase, value);
  ConsoleFlush();
}

void ClearBuildStatus() {
  const int columns = ConsoleBeginLiveLine();
  const int blanks = columns == 0 ? kWidestStatusCells : std::min(kWidestStatusCells, columns);
  ConsolePrint("{}\r", std::string(blanks, ' '));
}
