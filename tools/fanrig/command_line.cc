#include "command_line.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>

namespace {

bool IsStandAlone(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "--version";
}

// An argument with a '/' is far more often a path given by mistake than a name.
bool LooksLikeName(std::string_view argument) {
  return !argument.empty() && argument.front() != '-' &&
         argument.find('/') == std::string_view::npos;
}

// An option that takes a value: "-f FILE" or "-fFILE" for a short one,
// "--config FILE" or "--config=FILE" for a long one.
struct ValueOption {
  std::string_view short_name;  // empty when there is none
  std::string_view long_name;
  std::string_view value_name;  // for the messages
  std::string CommandLine::*value;
};

// The options that say where the core and its configuration are.
constexpr ValueOption kPathOptions[] = {
    {"-f", "--config", "FILE", &CommandLine::config},
    {"", "--core", "DIR", &CommandLine::core},
};

// How `option` names itself in a message: "--config (-f)".
std::string OptionName(const ValueOption& option) {
  return option.short_name.empty() ? std::string(option.long_name)
                                   : fmt::format("{} ({})", option.long_name, option.short_name);
}

// Takes the value options out of `arguments` into `command`, up to "--", and
// leaves the other arguments in `rest`. False, with `err` set, for a value
// option without a value or given twice.
bool TakeValueOptions(const std::vector<std::string_view>& arguments, CommandLine* command,
                      std::vector<std::string_view>* rest, std::string* err) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") {
      rest->insert(rest->end(), arguments.begin() + static_cast<std::ptrdiff_t>(i),
                   arguments.end());
      return true;
    }
    const ValueOption* matched = nullptr;
    std::string_view value;
    bool has_value = false;
    for (const ValueOption& option : kPathOptions) {
      if (argument == option.long_name || (argument == option.short_name && !argument.empty())) {
        matched = &option;
        has_value = i + 1 < arguments.size();
        if (has_value) value = arguments[++i];
      } else if (argument.starts_with(option.long_name) &&
                 argument.substr(option.long_name.size()).starts_with('=')) {
        matched = &option;
        has_value = true;
        value = argument.substr(option.long_name.size() + 1);
      } else if (!option.short_name.empty() && argument.starts_with(option.short_name)) {
        matched = &option;
        has_value = true;
        value = argument.substr(option.short_name.size());
      }
      if (matched != nullptr) break;
    }
    if (matched == nullptr) {
      rest->push_back(argument);
      continue;
    }
    std::string& field = command->*(matched->value);
    if (!has_value || value.empty()) {
      *err = fmt::format("{} needs a {}", OptionName(*matched), matched->value_name);
      return false;
    }
    if (!field.empty()) {
      *err = fmt::format("{} given twice", OptionName(*matched));
      return false;
    }
    field = value;
  }
  return true;
}

// The number of jobs `text` gives: decimal digits only, at least 1.
std::optional<int> JobCount(std::string_view text) {
  int jobs = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, jobs);
  if (text.empty() || text.front() == '-' || text.front() == '+' || error != std::errc() ||
      stop != end || jobs < 1) {
    return std::nullopt;
  }
  return jobs;
}

// The value a jobs option carries within the argument ("-j4", "--jobs=4"), or
// nullopt when `argument` is no jobs option of that form.
std::optional<std::string_view> AttachedJobs(std::string_view argument) {
  if (argument.size() > 2 && argument.substr(0, 2) == "-j") return argument.substr(2);
  if (argument.substr(0, 7) == "--jobs=") return argument.substr(7);
  return std::nullopt;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string_view>& all_arguments, std::string* err) {
  CommandLine command;
  std::vector<std::string_view> arguments;
  if (!TakeValueOptions(all_arguments, &command, &arguments, err)) {
    command.action = CommandLineAction::kUsageError;
    return command;
  }
  // Help, version and the list stand alone: beside anything but the path
  // options they are refused, counting the arguments given.
  if (arguments.size() > 1 && std::any_of(arguments.begin(), arguments.end(), IsStandAlone)) {
    *err = fmt::format("takes at most one argument, not {}", arguments.size());
    command.action = CommandLineAction::kUsageError;
    return command;
  }
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const bool separate_jobs = argument == "-j" || argument == "--jobs";
    const std::optional<std::string_view> attached_jobs =
        options_ended ? std::nullopt : AttachedJobs(argument);
    if (!options_ended && (separate_jobs || attached_jobs)) {
      if (separate_jobs && i + 1 == arguments.size()) {
        *err = fmt::format("{} needs a number of jobs", argument);
        command.action = CommandLineAction::kUsageError;
        return command;
      }
      const std::string_view value = separate_jobs ? arguments[++i] : *attached_jobs;
      const std::optional<int> jobs = JobCount(value);
      if (!jobs) {
        *err = fmt::format("invalid number of jobs '{}' (a whole number from 1 up)", value);
        command.action = CommandLineAction::kUsageError;
        return command;
      }
      command.jobs = *jobs;
    } else if (options_ended || LooksLikeName(argument)) {
      command.names.emplace_back(argument);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "--help" || argument == "-h") {
      command.action = CommandLineAction::kHelp;
    } else if (argument == "--version") {
      command.action = CommandLineAction::kVersion;
    } else if (argument == "--list") {
      if (arguments.size() > 1) {
        *err = "--list takes no other argument";
        command.action = CommandLineAction::kUsageError;
        return command;
      }
      command.action = CommandLineAction::kList;
    } else if (argument == "-n" || argument == "--dry-run") {
      command.dry_run = true;
    } else if (argument == "-c" || argument == "--checksum") {
      command.checksum = true;
    } else if (argument == "--exit-code") {
      command.exit_code = true;
    } else {
      *err = fmt::format("unknown argument '{}'", argument);
      command.action = CommandLineAction::kUsageError;
      return command;
    }
  }
  return command;
}

std::string UsageText() {
  return "usage: fanrig [--core DIR] [-f FILE] [-j N] [-n | --dry-run] [-c | --checksum]\n"
         "              [--exit-code] [--] [NAME...]\n"
         "       fanrig [--core DIR] [-f FILE] --list | --help | --version\n";
}

std::string HelpText(std::string_view config_path, std::string_view core_root) {
  return UsageText() +
         "\n"
         "Hands a freshly built core to the programs that depend on it. Run it with\n"
         "no arguments after building the core. For each dependent program, in byte\n"
         "order of its name, fanrig makes the program's kavowsc/ the core's header\n"
         "tree, writing only what differs, copies into its so/ each core shared library\n"
         "whose SHA-256 differs, and runs its build/rebuild.sh with bash from inside\n"
         "build/. A summary of deployments and rebuilds ends the run. Given NAMEs,\n"
         "only the dependents of those names are handled, still in name order.\n"
         "\n"
         "Paths in effect (built in unless --core or --config chooses others):\n" +
         fmt::format("  configuration  {}\n", config_path) +
         fmt::format("  headers        {}/build/kavowsc\n", core_root) +
         fmt::format("  libraries      {}/build/so\n", core_root) +
         "\n"
         "Configuration: a JSON array with one object per dependent program,\n"
         "  [ { \"Program\": \"gateway\", \"Path\": \"/home/dev/gateway\" } ]\n"
         "\"Program\" is its name, \"Path\" its project directory (a relative one is\n"
         "taken from the directory fanrig runs in). Comments are allowed; other\n"
         "members are ignored; when two elements share a name the first one wins.\n"
         "Slips are warned about on standard error before anything is done: a\n"
         "missing or empty \"Path\", a member written \"path\" or \"program\", a name\n"
         "given twice, a \"Path\" that does not exist yet.\n"
         "\n"
         "Options:\n"
         "  -n, --dry-run      say what a run would change (A added, M changed,\n"
         "                     D removed) and whether each rebuild would start;\n"
         "                     change nothing\n"
         "  -c, --checksum     compare every file by content, not trusting what the\n"
         "                     last run remembered of unchanged files, and remember anew\n"
         "  --exit-code        exit with 1 when a step failed or nothing was\n"
         "                     configured; with --dry-run, also when anything would\n"
         "                     change\n"
         "  -f, --config FILE  read FILE as the configuration, in place of the core's\n"
         "                     own (also -fFILE, --config=FILE); the run lock is on it\n"
         "  --core DIR         take the core from DIR: the headers from\n"
         "                     DIR/build/kavowsc, the libraries from DIR/build/so and,\n"
         "                     unless --config is given, the configuration from\n"
         "                     DIR/build/core_distribute.json (also --core=DIR)\n"
         "  -j, --jobs N       bring up to N dependents up to date at once (default\n"
         "                     1); the output stays in name order, a block each\n"
         "  --list             print each configured dependent: name, a tab, its\n"
         "                     directory\n"
         "  -h, --help         show this help and exit\n"
         "  --version          show the version and the core root and exit\n"
         "  --                 end of the options: every argument after it is a NAME\n"
         "\n"
         "Exit status: 0 when the run ended (whatever failed, unless --exit-code);\n"
         "1 for a failure or change that --exit-code reports, or a --list without\n"
         "dependents; 2 for a command line not understood, a --core that is not a\n"
         "directory or an unknown NAME.\n"
         "\n"
         "Environment:\n"
         "  NO_COLOR           when set and not empty, no colour sequences are written\n"
         "\n"
         "One run per configuration at a time: a second run waits until the first\n"
         "has ended; a dry run waits for a run, but not for another dry run.\n"
         "Why a step failed is written to standard error.\n";
}

std::string VersionText(std::string_view version, std::string_view core_root,
                        std::string_view config_path) {
  std::string text = fmt::format("fanrig {}\ncore root: {}\n", version, core_root);
  if (!config_path.empty()) text += fmt::format("configuration: {}\n", config_path);
  return text;
}
