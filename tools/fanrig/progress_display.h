#pragma once

#include <cstdint>

// The phases of a dependent's build that the rebuild runner recognises.
enum class BuildPhase : std::int32_t {
  Configuring = 0,
  Compiling = 1,
  Linking = 2,
};

// Rewrites the console line with a 30-cell bar and the percentage of `current`
// out of `total`, ending in "\r" and flushed. When `current` equals `total` a
// newline follows so that the finished bar stays. Prints nothing when `total`
// is 0.
void DisplayProgressBar(std::uint64_t current, std::uint64_t total);

// Rewrites the console line with the build phase; while compiling, with a
// 20-cell bar and `value` (a percentage from 0 to 100). Flushed.
void DisplayBuildStatus(BuildPhase phase, std::int32_t value);

// The same line as DisplayBuildStatus, not flushed: for a caller that draws
// many lines at one moment and flushes once after them.
void DrawBuildStatus(BuildPhase phase, std::int32_t value);
