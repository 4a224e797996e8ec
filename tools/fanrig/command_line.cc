#include "command_line.h"

#include <fmt/core.h>

CommandLineAction ParseCommandLine(const std::vector<std::string_view>& arguments,
                                   std::string* err) {
  if (arguments.empty()) return CommandLineAction::kRun;
  if (arguments.size() > 1) {
    *err = fmt::format("takes at most one argument, not {}", arguments.size());
    return CommandLineAction::kUsageError;
  }
  const std::string_view argument = arguments.front();
  if (argument == "--help" || argument == "-h") return CommandLineAction::kHelp;
  if (argument == "--version") return CommandLineAction::kVersion;
  *err = fmt::format("unknown argument '{}'", argument);
  return CommandLineAction::kUsageError;
}

std::string UsageText() { return "usage: fanrig [--help | --version]\n"; }

std::string HelpText(std::string_view config_path, std::string_view core_root) {
  return UsageText() +
         "\n"
         "Hands a freshly built core to the programs that depend on it. Run it with\n"
         "no arguments after building the core. For each dependent program, in byte\n"
         "order of its name, fanrig empties the program's kavowsc/ and copies the\n"
         "core's header tree into it, copies into its so/ each core shared library\n"
         "whose SHA-256 differs, and runs its build/rebuild.sh with bash from inside\n"
         "build/. A summary of deployments and rebuilds ends the run.\n"
         "\n"
         "Built-in paths (fixed when fanrig was built):\n" +
         fmt::format("  configuration  {}\n", config_path) +
         fmt::format("  headers        {}/build/kavowsc\n", core_root) +
         fmt::format("  libraries      {}/build/so\n", core_root) +
         "\n"
         "Configuration: a JSON array with one object per dependent program,\n"
         "  [ { \"Program\": \"gateway\", \"Path\": \"/home/dev/gateway\" } ]\n"
         "\"Program\" is its name, \"Path\" its project directory (a relative one is\n"
         "taken from the directory fanrig runs in). Comments are allowed; other\n"
         "members are ignored; when two elements share a name the first one wins.\n"
         "\n"
         "Options:\n"
         "  -h, --help     show this help and exit\n"
         "  --version      show the version and the core root and exit\n"
         "\n"
         "Environment:\n"
         "  NO_COLOR       when set and not empty, no colour sequences are written\n"
         "\n"
         "One run per core at a time: a second run waits until the first has ended.\n"
         "Why a step failed is written to standard error.\n";
}

std::string VersionText(std::string_view version, std::string_view core_root) {
  return fmt::format("fanrig {}\ncore root: {}\n", version, core_root);
}
