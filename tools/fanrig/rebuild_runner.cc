#include "rebuild_runner.h"

#include <errno.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdint>
#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "build_output_parser.h"
#include "console.h"
#include "progress_display.h"
#include "shell_quote.h"

namespace fs = std::filesystem;

namespace {

// A shell command started with popen for reading its standard output. Close()
// hands back pclose's wait status; if it was never called, the destructor
// closes the pipe and reaps the shell, so no path leaves a zombie behind.
class CommandPipe {
 public:
  explicit CommandPipe(const std::string& command) : file_(popen(command.c_str(), "r")) {}
  ~CommandPipe() {
    if (file_ != nullptr) pclose(file_);
  }
  CommandPipe(const CommandPipe&) = delete;
  CommandPipe& operator=(const CommandPipe&) = delete;

  // The read end, or nullptr when the shell could not be started.
  FILE* get() const { return file_; }

  // Closes the pipe and waits for the shell: its wait status, or -1 when the
  // pipe was not open or the shell could not be waited for.
  int Close() {
    FILE* file = std::exchange(file_, nullptr);
    return file == nullptr ? -1 : pclose(file);
  }

 private:
  FILE* file_;
};

// The build directory as the shell command names it. A relative directory
// gets a "./" in front: otherwise a name beginning with "-" would be read by
// cd as an option, and cd would look the name up in CDPATH first and might
// change into a different directory of the same name.
std::string CommandDirectory(const fs::path& build_dir) {
  if (build_dir.is_relative()) return "./" + build_dir.string();
  return build_dir.string();
}

void DumpLog(const std::vector<std::string>& log) {
  ConsolePrint("\033[31m\t[ERROR] Rebuild Failed! Dump Log Below:\033[0m\n");
  ConsolePrint("\033[31m\t----------------------------------------\033[0m\n");
  for (const std::string& chunk : log) {
    ConsolePrint("\t\033[31m  {}\033[0m", StripAnsiColours(chunk));
  }
  ConsolePrint("\033[31m\t----------------------------------------\033[0m\n");
}

}  // namespace

std::string StripAnsiColours(const std::string& text) {
  // Built on the first failure dump and kept for the rest of the run.
  static const std::regex ANSI_REGEX("(\\x1b|\\\\e|\\\\033)\\[[0-9;]*m");
  return std::regex_replace(text, ANSI_REGEX, "");
}

bool CallRebuild(const fs::path& project_dir, std::string* err) {
  const fs::path build_dir = project_dir / "build";
  std::error_code ec;
  // Follows a symbolic link to the script; a status that cannot be read
  // counts as no script.
  if (!fs::is_regular_file(build_dir / "rebuild.sh", ec)) {
    *err = (build_dir / "rebuild.sh").string() + ": no such regular file";
    return false;
  }

  // bash reads the script itself, so it needs no execute permission.
  const std::string command =
      "cd " + QuoteForShell(CommandDirectory(build_dir)) + " && bash rebuild.sh 2>&1";
  CommandPipe pipe(command);
  if (pipe.get() == nullptr) {
    *err = "cannot start the shell: " + std::error_code(errno, std::generic_category()).message();
    return false;
  }

  DisplayBuildStatus(BuildPhase::Configuring, 0);
  BuildPhase phase = BuildPhase::Configuring;
  std::int32_t shown_percentage = -1;
  std::vector<std::string> log;

  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
    // A NUL byte in the output ends the chunk's text.
    log.emplace_back(buffer);
    const std::string& chunk = log.back();

    const std::optional<BuildPhase> marked = FindPhaseMarker(chunk);
    if (marked && *marked != phase) {
      DisplayBuildStatus(*marked, 0);
      phase = *marked;
    }
    const std::optional<std::int32_t> percentage = ParseProgressPercentage(chunk);
    if (percentage && *percentage >= 0 && *percentage <= 100 && *percentage != shown_percentage) {
      try {
        DisplayBuildStatus(phase, *percentage);
        shown_percentage = *percentage;
      } catch (...) {
        // A percentage that cannot be drawn is skipped like one that cannot
        // be read; the build goes on.
      }
    }
  }

  const int status = pipe.Close();
  ConsolePrint("{}\r", std::string(53, ' '));
  // A shell ended by a signal (a build killed by the out-of-memory killer,
  // say) has no exit code: that is a failed build, not a successful one.
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;

  *err = (build_dir / "rebuild.sh").string() + ": the build failed";
  DumpLog(log);
  return false;
}
