#pragma once

#include <filesystem>
#include <string>

#include "failure_dump.h"

// Runs the dependent's rebuild script (`project_dir`/build/rebuild.sh) with bash
// in its build directory, showing the build phase and percentage on one console
// line, and dumps the build's output without colour sequences when it fails.
// Returns as soon as the shell that runs the script has exited (after taking
// the output already in the pipe), even when processes it started in the
// background still hold the pipe open.
// Returns true only when the script ran and the shell exited normally with
// status 0. On false, `err` holds the reason as one line:
//   "<project>/build: no rebuild.sh" (nothing printed),
//   "<project>/build/rebuild.sh: not a regular file" (nothing printed),
//   "<project>/build/rebuild.sh: cannot examine: <system error>" (nothing printed),
//   "/bin/sh: cannot start: <system error>" or "cannot create a pipe for the
//   shell: <system error>" (nothing printed),
//   "<script>: exited with status <n>" (with " (the script was killed by
//   SIG<NAME>)" added when n is above 128 and n - 128 is a signal),
//   "<script>: killed by signal SIG<NAME>" or "<script>: cannot wait for the
//   shell: <system error>" (the log dumped).
// Problems of the log itself go to standard error as they happen, as
// "fanrig: <reason>" lines (see BuildLog::problem and ForEachPiece); the
// rebuild goes on.
//
// With `own_process_group`, the script's shell leads a process group of its
// own, which a stop signal ends (see stop_signal.h); fanrig handles several
// dependents at once then.
//
// `end`, when given, receives how the shell ended. After a stop signal (see
// StopRequested) the log is not dumped and, off a terminal, the phase line is
// not wiped: the run is ending.
struct RebuildEnd {
  int exit_status = -1;  // the shell's exit status, or -1
  int signal = 0;        // the signal that ended the shell, or 0
};
struct RebuildOptions {
  bool own_process_group = false;
  RebuildEnd* end = nullptr;
};
bool CallRebuild(const std::filesystem::path& project_dir, std::string* err,
                 const RebuildOptions& options = {});
