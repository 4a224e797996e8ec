#include <fmt/core.h>
#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

#include "built_in_paths.h"
#include "command_line.h"
#include "console.h"
#include "distribution_run.h"
#include "run_lock.h"

#ifndef FANRIG_VERSION
#error "FANRIG_VERSION must name the version fanrig is built as"
#endif

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string err;
  switch (ParseCommandLine(arguments, &err)) {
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
    case CommandLineAction::kRun:
      break;
  }

  // Held until the run has ended. A configuration that cannot be opened needs
  // no lock: the run stops at its configuration message.
  RunLock lock;
  const auto say_waiting = [] {
    ConsoleReason("waiting for another run to finish (lock on " + CONFIG_PATH + ")");
  };
  if (AcquireRunLock(CONFIG_PATH, say_waiting, &lock, &err) == LockOutcome::kNotLocking) {
    ConsoleReason(err + "; running without the lock");
  }
  const int status = RunDistribution();
  // Everything this run printed is out before the next run may start.
  ConsoleFlush();
  return status;
}
