#include "progress_display.h"

#include "console.h"

#include <algorithm>
#include <string>

namespace {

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

const char* PhaseLabel(BuildPhase phase) {
  switch (phase) {
    case BuildPhase::Configuring:
      return "[1/3] Configuring";
    case BuildPhase::Compiling:
      return "[2/3] Compiling  ";
    case BuildPhase::Linking:
      return "[3/3] Linking    ";
  }
  return "";
}

}  // namespace

void DisplayProgressBar(std::uint64_t current, std::uint64_t total) {
  if (total == 0) return;
  const float fraction = static_cast<float>(current) / static_cast<float>(total);
  // Truncated toward zero: the whole cells that are done.
  const float filled =
      static_cast<float>(static_cast<std::int64_t>(std::min(30.0f * fraction, 31.0f)));
  ConsolePrint("\t[{}] {:.0f}%\r", BarCells(30, filled), static_cast<double>(fraction) * 100.0);
  ConsoleFlush();
  if (current == total) ConsolePrint("\n");
}

void DrawBuildStatus(BuildPhase phase, std::int32_t value) {
  if (phase == BuildPhase::Compiling) {
    const double filled = static_cast<double>(static_cast<std::int64_t>(value / 100.0 * 20.0));
    ConsolePrint("\t\033[33m{}\033[0m [{}] {}%\r", PhaseLabel(phase), BarCells(20, filled), value);
  } else {
    ConsolePrint("\t\033[33m{}\033[0m                     \r", PhaseLabel(phase));
  }
}

void DisplayBuildStatus(BuildPhase phase, std::int32_t value) {
  DrawBuildStatus(phase, value);
  ConsoleFlush();
}
