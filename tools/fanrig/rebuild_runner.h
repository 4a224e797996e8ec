#pragma once

#include <filesystem>
#include <string>

// Runs the dependent's rebuild script (`project_dir`/build/rebuild.sh) with bash
// in its build directory, showing the build phase and percentage on one console
// line, and dumps the build's output without colour sequences when it fails.
// Returns true only when the script ran and the shell exited normally with
// status 0; false when the script is missing or not a regular file (nothing is
// printed then), when the shell cannot be started, or when the build failed or
// was killed by a signal. On false, `err` holds the reason as one line.
bool CallRebuild(const std::filesystem::path& project_dir, std::string* err);

// `text` with every ANSI colour sequence removed: the real ones (ESC "[" ... "m")
// and the written-out forms "\e[...m" and "\033[...m".
std::string StripAnsiColours(const std::string& text);
