#include "rebuild_runner.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "build_log.h"
#include "build_output_parser.h"
#include "console.h"
#include "failure_dump.h"
#include "path_reason.h"
#include "progress_display.h"
#include "rebuild_script.h"
#include "shell_process.h"
#include "shell_quote.h"
#include "stop_signal.h"

namespace fs = std::filesystem;

namespace {

// The build directory as the shell command names it. A relative directory
// gets a "./" in front: otherwise a name beginning with "-" would be read by
// cd as an option, and cd would look the name up in CDPATH first and might
// change into a different directory of the same name.
std::string CommandDirectory(const fs::path& build_dir) {
  if (build_dir.is_relative()) return "./" + build_dir.string();
  return build_dir.string();
}

// Why a wait status is not a success, or "" when it is one.
std::string FailureOf(int status) {
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    if (code == 0) return "";
    std::string failure = "exited with status " + std::to_string(code);
    // The shell reports a command that a signal ended as 128 + the signal.
    const char* name = code > 128 ? sigabbrev_np(code - 128) : nullptr;
    if (name != nullptr) failure += std::string(" (the script was killed by SIG") + name + ")";
    return failure;
  }
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    if (name == nullptr) return "killed by signal " + std::to_string(WTERMSIG(status));
    return std::string("killed by signal SIG") + name;
  }
  return "ended with wait status " + std::to_string(status);
}

}  // namespace

bool CallRebuild(const fs::path& project_dir, std::string* err, const RebuildOptions& options) {
  const fs::path build_dir = project_dir / "build";
  const fs::path script = build_dir / "rebuild.sh";
  if (!CheckRebuildScript(project_dir, err)) return false;

  // bash reads the script itself, so it needs no execute permission.
  const std::string command =
      "cd " + QuoteForShell(CommandDirectory(build_dir)) + " && bash rebuild.sh 2>&1";
  ShellProcess shell;
  // Under a watcher the stop signals are blocked here; the shell starts with
  // the mask fanrig had before, in a group of its own or in fanrig's.
  const bool watched = options.own_process_group || StopSignalsWatched();
  if (!shell.Start(command, err, watched ? &ChildSignalMask() : nullptr,
                   options.own_process_group)) {
    return false;
  }
  if (options.own_process_group) {
    AdoptProcessGroup(shell.pid());
  } else if (watched) {
    AdoptProcess(shell.pid());
  }

  DisplayBuildStatus(BuildPhase::Configuring, 0);
  BuildStatusTracker tracker;
  // The log keeps each chunk as the failure dump shows it, rendered while
  // the build runs, so that a failure costs only writing it out.
  BuildLog log(BuildLog::kMemoryBytes, AppendChunkForDump);
  // The lines that one read's chunks call for are drawn together and flushed
  // once after them: each shows the moment its output has been read, and a
  // chatty build does not cost a write for every line.
  bool drawn = false;
  const auto show_chunk = [&tracker, &drawn](std::string_view chunk) {
    tracker.Observe(chunk, [&drawn](BuildPhase phase, std::int32_t value) {
      DrawBuildStatus(phase, value);
      drawn = true;
    });
  };
  const auto flush_drawn = [&drawn] {
    if (drawn) ConsoleFlush();
    drawn = false;
  };
  // The output is read straight into the log and cut into chunks there.
  bool problem_told = false;
  shell.ReadUntilExit([&log](std::size_t capacity) { return log.Intake(capacity); },
                      [&](std::size_t count) {
                        log.TakeIn(count, show_chunk);
                        flush_drawn();
                        // Said when it happens: from then on the log takes memory.
                        if (!problem_told && !log.problem().empty()) {
                          ConsoleReason(log.problem());
                          problem_told = true;
                        }
                      });
  log.Finish(show_chunk);
  flush_drawn();

  // The shell has exited; until it is reaped its id cannot name another group.
  if (options.own_process_group) {
    // On a stop, what the build left running in its group (a command it
    // started in the background ignores SIGINT) ends with it.
    if (StopRequested()) kill(-shell.pid(), SIGKILL);
    ReleaseProcessGroup(shell.pid());
  } else if (watched) {
    ReleaseProcess(shell.pid());
  }
  int status = 0;
  std::string wait_error;
  const bool waited = shell.Wait(&status, &wait_error);
  if (waited && options.end != nullptr) {
    options.end->exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    options.end->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  // A stopped run leaves standard output as it was, but a terminal's line is
  // wiped for what is said next.
  const bool stopping = StopRequested();
  if (!stopping || ConsoleIsTerminal()) ClearBuildStatus();
  // A shell ended by a signal (a build killed by the out-of-memory killer,
  // say) has no exit code: that is a failed build, not a successful one.
  const std::string failure =
      waited ? FailureOf(status) : "cannot wait for the shell: " + wait_error;
  if (failure.empty()) return true;

  *err = PathReason(script, failure);
  if (stopping) return false;
  std::string dump_error;
  // Written as it is, in order after what was printed before: a formatted
  // print would first copy each piece, up to the whole memory part. The part
  // in the temporary file goes from the file to standard output inside the
  // kernel where standard output allows.
  const auto write_piece = [](std::string_view piece) { ConsoleWrite(piece); };
  if (!WriteFailureDump(log, write_piece, ConsoleSendFile, &dump_error)) {
    ConsoleReason(dump_error);
  }
  return false;
}
