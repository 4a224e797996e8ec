#include <errno.h>
#include <fmt/core.h>
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "built_in_paths.h"
#include "command_line.h"
#include "config_reader.h"
#include "console.h"
#include "core_check.h"
#include "distribution_run.h"
#include "dry_run.h"
#include "output_options.h"
#include "quick_check_record.h"
#include "quoted_name.h"
#include "system_error_text.h"
#include "target_selection.h"

#ifndef FANRIG_VERSION
#error "FANRIG_VERSION must name the version fanrig is built as"
#endif

namespace {

// The slips of the configuration, one line each on standard error, before
// anything else is done.
void WarnAboutSlips(const std::vector<ConfigWarning>& warnings) {
  for (const ConfigWarning& warning : warnings) ConsoleReason("warning: " + WarningText(warning));
}

// Takes the core and the configuration the command line names, in place of the
// built-in ones. False, with `err` set, for a --core that is not a directory.
bool ChoosePaths(const CommandLine& command, std::string* err) {
  if (command.core.empty() && command.config.empty()) return true;
  if (!command.core.empty()) {
    struct stat status {};
    const int error = ::stat(command.core.c_str(), &status) != 0 ? errno
                      : S_ISDIR(status.st_mode)                  ? 0
                                                                 : ENOTDIR;
    if (error != 0) {
      *err = "--core " + command.core + ": " + SystemErrorText(error);
      return false;
    }
  }
  UsePaths(CorePathsOf(command.core.empty() ? CoreRoot() : command.core, command.config));
  return true;
}

// "--list": the configured dependents in run order, name and project
// directory, without the lock (nothing is written, and a running fanrig does
// not change the configuration).
int ListTargets() {
  std::string err;
  std::vector<ConfigWarning> warnings;
  const TargetMap targets = DecodeJsonFile(PathsInEffect().config, &err, &warnings);
  if (targets.empty()) {
    ConsoleReason(err);
    return 1;
  }
  WarnAboutSlips(warnings);
  for (const auto& [name, target] : targets) {
    if (!target.refusal.empty()) ConsoleReason(target.refusal);
  }
  for (const auto& [name, target] : targets) {
    fmt::print("{}\t{}\n", QuotedName(name), QuotedName(target.project_dir.native()));
  }
  return 0;
}

// A run, or with --dry-run its preview, of the dependents the command line names.
int Run(const CommandLine& command) {
  // A core that is not there would leave every dependent without headers:
  // nothing is touched, as for a command line that cannot be used.
  std::string err;
  if (!CheckCore(PathsInEffect(), &err)) {
    ConsoleReason(err);
    return 2;
  }
  // Each dependent's project is locked while it is worked on (or previewed),
  // whichever configuration names it; the configuration itself is only read.
  const std::filesystem::path& config = PathsInEffect().config;
  std::vector<ConfigWarning> warnings;
  TargetMap targets = ReadTargets(config, &warnings);
  if (targets.empty()) return command.exit_code ? 1 : 0;
  WarnAboutSlips(warnings);
  if (!command.names.empty()) {
    std::vector<std::string> unknown;
    TargetMap selected = SelectTargets(targets, command.names, &unknown);
    if (!unknown.empty()) {
      // Nothing has been touched.
      for (const std::string& reason : UnknownNameReasons(unknown, config.native(), targets)) {
        ConsoleReason(reason);
      }
      return 2;
    }
    targets = std::move(selected);
  }

  SetCompareEverything(command.checksum);
  bool clean = true;
  if (command.dry_run) {
    const PreviewTotals totals = PreviewDistribution(targets);
    clean = totals.changing == 0 && totals.failing == 0;
  } else {
    clean = RunDistribution(targets, command.jobs, RunExtrasOf(command));
  }
  // Everything this run printed is out before it ends.
  ConsoleFlush();
  return command.exit_code && !clean ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string err;
  const CommandLine command = ParseCommandLine(arguments, &err);
  ApplyOutputOptions(command);
  if (command.action != CommandLineAction::kUsageError && !ChoosePaths(command, &err)) {
    fmt::print(stderr, "fanrig: {}\n{}", err, UsageText());
    return 2;
  }
  const CorePaths& paths = PathsInEffect();
  switch (command.action) {
    case CommandLineAction::kHelp:
      ConsolePrint("{}", HelpText(paths.config.native(), paths.core_root.native()));
      return 0;
    case CommandLineAction::kVersion:
      ConsolePrint("{}", VersionText(FANRIG_VERSION, paths.core_root.native(), command.config));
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
