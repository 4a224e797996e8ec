#include <fmt/core.h>
#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

#include "built_in_paths.h"
#include "command_line.h"
#include "config_reader.h"
#include "console.h"
#include "distribution_run.h"
#include "dry_run.h"
#include "run_lock.h"
#include "target_selection.h"

#ifndef FANRIG_VERSION
#error "FANRIG_VERSION must name the version fanrig is built as"
#endif

namespace {

// "--list": the configured dependents in run order, name and project
// directory, without the lock (nothing is written, and a running fanrig does
// not change the configuration).
int ListTargets() {
  std::string err;
  const TargetMap targets = DecodeJson(&err);
  if (targets.empty()) {
    ConsoleReason(err);
    return 1;
  }
  for (const auto& [name, project_dir] : targets) {
    fmt::print("{}\t{}\n", name, project_dir.native());
  }
  return 0;
}

// A run, or with --dry-run its preview, of the dependents the command line names.
int Run(const CommandLine& command) {
  // Held until the run has ended. A configuration that cannot be opened needs
  // no lock: the run stops at its configuration message. A preview only reads,
  // so it shares the lock: it waits for a run, never for another preview.
  RunLock lock;
  std::string err;
  const auto say_waiting = [] {
    ConsoleReason("waiting for another run to finish (lock on " + CONFIG_PATH + ")");
  };
  if (AcquireRunLock(CONFIG_PATH, say_waiting, &lock, &err,
                     command.dry_run ? LockMode::kShared : LockMode::kExclusive) ==
      LockOutcome::kNotLocking) {
    ConsoleReason(err + "; running without the lock");
  }

  TargetMap targets = ReadTargets();
  if (targets.empty()) return command.exit_code ? 1 : 0;
  if (!command.names.empty()) {
    std::vector<std::string> unknown;
    TargetMap selected = SelectTargets(targets, command.names, &unknown);
    if (!unknown.empty()) {
      // Nothing has been touched.
      for (const std::string& reason : UnknownNameReasons(unknown, CONFIG_PATH, targets)) {
        ConsoleReason(reason);
      }
      return 2;
    }
    targets = std::move(selected);
  }

  bool clean = true;
  if (command.dry_run) {
    const PreviewTotals totals = PreviewDistribution(targets);
    clean = totals.changing == 0 && totals.failing == 0;
  } else {
    clean = RunDistribution(targets, command.jobs);
  }
  // Everything this run printed is out before the next run may start.
  ConsoleFlush();
  return command.exit_code && !clean ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string err;
  const CommandLine command = ParseCommandLine(arguments, &err);
  switch (command.action) {
    case CommandLineAction::kHelp:
      ConsolePrint("{}", HelpText(CONFIG_PATH, CoreRoot()));
      return 0;
    case CommandLineAction::kVersion:
      ConsolePrint("{}", VersionText(FANRIG_VERSION, CoreRoot()));
      return 0;
    case CommandLineAction::kUsageError:
      // Nothing has been touched; the usage goes where errors go.
      fmt::print(stderr, "fanrig: {}\n{}", err, UsageText());
      return 2;
    case CommandLineAction::kList:
      return ListTargets();
    case CommandLineAction::kRun:
      break;
  }
  return Run(command);
}
