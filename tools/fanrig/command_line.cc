#include "command_line.h"

#include <fmt/core.h>
#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstddef>
#include <optional>
#include <vector>

#include "quoted_name.h"

namespace {

// The values getopt_long returns for the options without a short form.
enum LongOnlyOption : int {
  kVersionOption = 256,
  kListOption,
  kExitCodeOption,
  kCoreOption,
  kReportOption,
  kColorOption,
  kNoProgressOption,
};

// '-': every NAME comes back in its place (code 1), so options and names mix
// in order whatever POSIXLY_CORRECT says; ':': a missing value is told apart
// from an unknown option.
constexpr char kShortOptions[] = "-:hncvj:f:";

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersionOption},
    {"list", no_argument, nullptr, kListOption},
    {"dry-run", no_argument, nullptr, 'n'},
    {"checksum", no_argument, nullptr, 'c'},
    {"exit-code", no_argument, nullptr, kExitCodeOption},
    {"jobs", required_argument, nullptr, 'j'},
    {"config", required_argument, nullptr, 'f'},
    {"core", required_argument, nullptr, kCoreOption},
    {"verbose", no_argument, nullptr, 'v'},
    {"report", required_argument, nullptr, kReportOption},
    {"color", optional_argument, nullptr, kColorOption},
    {"no-progress", no_argument, nullptr, kNoProgressOption},
    {nullptr, 0, nullptr, 0},
};

// `argument` in single quotes, escaped where a reader could misread it.
std::string Quoted(std::string_view argument) { return fmt::format("'{}'", QuotedName(argument)); }

// The long option named exactly `name`, or nullptr.
const option* LongOptionNamed(std::string_view name) {
  for (const option& candidate : kLongOptions) {
    if (candidate.name != nullptr && name == candidate.name) return &candidate;
  }
  return nullptr;
}

// How many single-character edits (insert, delete, replace) turn `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "; did you mean --dry-run?" for an unknown `argument` near the name of a
// long option: one it begins ("--dry", "--co"), or else the nearest ones
// within a few edits, letter case and "_" for "-" not counting ("--dryrun",
// "--Help", "-help"). Empty when no option is near.
std::string Suggestion(std::string_view argument) {
  const bool long_form = argument.starts_with("--");
  // The word typed, without its dashes or its value.
  const std::size_t start = std::min(argument.find_first_not_of('-'), argument.size());
  std::string word(argument.substr(start, argument.find('=') - start));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  // A short cluster such as "-nx" is no misspelt long option.
  if (word.size() < (long_form ? 2u : 3u)) return "";
  std::vector<std::string_view> near;
  for (const option& candidate : kLongOptions) {
    if (candidate.name != nullptr && std::string_view(candidate.name).starts_with(word)) {
      near.emplace_back(candidate.name);
    }
  }
  if (near.empty()) {
    std::size_t best = std::max<std::size_t>(2, word.size() / 3);
    for (const option& candidate : kLongOptions) {
      if (candidate.name == nullptr) continue;
      const std::size_t distance = EditDistance(word, candidate.name);
      if (distance < best) near.clear();
      if (distance <= best) {
        best = distance;
        near.emplace_back(candidate.name);
      }
    }
  }
  if (near.empty()) return "";
  std::string text = "; did you mean ";
  for (std::size_t i = 0; i < near.size(); ++i) {
    if (i > 0) text += i + 1 == near.size() ? " or " : ", ";
    text += fmt::format("--{}", near[i]);
  }
  return text + "?";
}

// The number of jobs `text` gives: decimal digits only, at least 1. A number
// too large for an int is the largest int: no run has more dependents.
std::optional<int> JobCount(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int jobs = 0;
  const std::errc error = std::from_chars(text.data(), text.data() + text.size(), jobs).ec;
  if (error == std::errc::result_out_of_range) return INT_MAX;
  if (error != std::errc() || jobs < 1) return std::nullopt;
  return jobs;
}

std::optional<ColorMode> ColorModeNamed(const char* value) {
  if (value == nullptr) return ColorMode::kAlways;  // "--color" alone, as git takes it
  const std::string_view name = value;
  if (name == "always") return ColorMode::kAlways;
  if (name == "auto") return ColorMode::kAuto;
  if (name == "never") return ColorMode::kNever;
  return std::nullopt;
}

// What a value option is called in its messages, and what its value is.
struct ValueOption {
  std::string_view name;        // "--config (-f)"
  std::string_view value_name;  // "FILE"
};

ValueOption ValueOptionOf(int code) {
  switch (code) {
    case 'f':
      return {"--config (-f)", "FILE"};
    case kCoreOption:
      return {"--core", "DIR"};
    default:
      return {"--report", "FILE"};
  }
}

// A NAME as given before "--": not empty and no path.
bool LooksLikeName(std::string_view argument) {
  return !argument.empty() && argument != "-" && argument.find('/') == std::string_view::npos;
}

// One pass of getopt_long over a copy of the arguments.
class Parser {
 public:
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  explicit Parser(const std::vector<std::string_view>& arguments) {
    storage_.emplace_back("fanrig");
    storage_.insert(storage_.end(), arguments.begin(), arguments.end());
    for (std::string& argument : storage_) argv_.push_back(argument.data());
    argv_.push_back(nullptr);
  }

  CommandLine Parse(std::string* err) {
    const int argc = static_cast<int>(storage_.size());
    // getopt_long keeps its place in globals: 0 starts it afresh, and it says
    // nothing itself, the reasons are ours.
    optind = 0;
    opterr = 0;
    for (;;) {
      const int before = std::max(optind, 1);
      optarg = nullptr;
      // The command line is parsed once, before any thread starts.
      // NOLINTNEXTLINE(concurrency-mt-unsafe)
      const int code = getopt_long(argc, argv_.data(), kShortOptions, kLongOptions, nullptr);
      if (code == -1) break;
      const std::string_view argument = argv_[ArgumentIndex(code, before, optind)];
      if (!Take(code, argument, err)) return Refused();
    }
    // After "--" every argument is a NAME.
    for (int i = optind; i < argc; ++i) {
      command_.names.emplace_back(argv_[i]);
      ++others_;
    }
    if (!standalone_.empty() && others_ > 1) {
      *err = fmt::format("{} takes no other argument", standalone_);
      return Refused();
    }
    return command_;
  }

 private:
  // The index of the argument that the option getopt_long just returned came
  // from: it was at `before` and is now at `after`, past the option's value
  // when that was the next argument.
  int ArgumentIndex(int code, int before, int after) const {
    if (after == before) return before;  // within "-nc", more letters follow
    if (code != 1 && optarg != nullptr && optarg == argv_[after - 1] && after - 2 >= before) {
      return after - 2;
    }
    return after - 1;
  }

  CommandLine Refused() {
    command_.action = CommandLineAction::kUsageError;
    return command_;
  }

  // Takes one option (or NAME) into the command; false with `err` set for one
  // not understood.
  bool Take(int code, std::string_view argument, std::string* err) {
    // getopt_long takes any unambiguous abbreviation; only the full name is ours.
    if (code != 1 && argument.starts_with("--") &&
        LongOptionNamed(argument.substr(2, argument.find('=') - 2)) == nullptr) {
      *err = fmt::format("unknown argument {}{}", Quoted(argument), Suggestion(argument));
      return false;
    }
    switch (code) {
      case 1:
        return TakeName(argument, err);
      case '?':
        if (argument.starts_with("--")) {
          const std::string_view name = argument.substr(0, argument.find('='));
          *err = fmt::format("unknown argument {}: {} takes no value", Quoted(argument), name);
        } else if (argument.size() == 2) {
          *err = fmt::format("unknown argument {}{}", Quoted(argument), Suggestion(argument));
        } else {
          const char letter = static_cast<char>(optopt);
          *err = fmt::format("unknown argument {}: -{} is no option{}", Quoted(argument),
                             QuotedName(std::string_view(&letter, 1)), Suggestion(argument));
        }
        return false;
      case ':':
        if (optopt == 'j') {
          *err = fmt::format("{} needs a number of jobs",
                             argument.starts_with("--") ? "--jobs" : "-j");
        } else {
          const ValueOption option = ValueOptionOf(optopt);
          *err = fmt::format("{} needs a {}", option.name, option.value_name);
        }
        return false;
      case 'h':
      case kVersionOption:
      case kListOption:
        return TakeStandAlone(code, argument);
      case 'n':
        command_.dry_run = true;
        break;
      case 'c':
        command_.checksum = true;
        break;
      case kExitCodeOption:
        command_.exit_code = true;
        break;
      case 'v':
        command_.verbose = true;
        break;
      case 'j': {
        const std::optional<int> jobs = JobCount(optarg);
        if (!jobs) {
          *err =
              fmt::format("invalid number of jobs {} (a whole number from 1 up)", Quoted(optarg));
          return false;
        }
        command_.jobs = *jobs;
        break;
      }
      case 'f':
        return TakeValue(code, &command_.config, err, /*goes_with_every_action=*/true);
      case kCoreOption:
        return TakeValue(code, &command_.core, err, true);
      case kReportOption:
        return TakeValue(code, &command_.report, err, false);
      case kColorOption: {
        const std::optional<ColorMode> mode = ColorModeNamed(optarg);
        if (!mode) {
          *err = fmt::format("--color takes always, auto or never, not {}", Quoted(optarg));
          return false;
        }
        command_.color = *mode;
        return true;  // goes with every action
      }
      case kNoProgressOption:
        command_.no_progress = true;
        return true;  // goes with every action
      default:
        *err = fmt::format("unknown argument {}", Quoted(argument));
        return false;
    }
    ++others_;
    return true;
  }

  bool TakeName(std::string_view argument, std::string* err) {
    if (argument.find('/') != std::string_view::npos) {
      *err = fmt::format(
          "{} is not a NAME: a NAME is a dependent's name as --list shows it, never a path "
          "(a name that holds '/' goes after --)",
          Quoted(argument));
      return false;
    }
    if (!LooksLikeName(argument)) {
      *err = fmt::format("unknown argument {}", Quoted(argument));
      return false;
    }
    command_.names.emplace_back(argument);
    ++others_;
    return true;
  }

  bool TakeStandAlone(int code, std::string_view argument) {
    if (standalone_.empty()) {
      standalone_ = argument;
      command_.action = code == 'h'           ? CommandLineAction::kHelp
                        : code == kListOption ? CommandLineAction::kList
                                              : CommandLineAction::kVersion;
    }
    ++others_;
    return true;
  }

  bool TakeValue(int code, std::string* field, std::string* err, bool goes_with_every_action) {
    const ValueOption option = ValueOptionOf(code);
    if (*optarg == '\0') {
      *err = fmt::format("{} needs a {}", option.name, option.value_name);
      return false;
    }
    if (!field->empty()) {
      *err = fmt::format("{} given twice", option.name);
      return false;
    }
    *field = optarg;
    if (!goes_with_every_action) ++others_;
    return true;
  }

  std::vector<std::string> storage_;  // "fanrig" and the arguments
  std::vector<char*> argv_;           // for getopt_long, which may reorder them
  CommandLine command_;
  std::string standalone_;  // --help, --version or --list as first given
  int others_ = 0;          // the options and NAMEs that may not stand beside it
};

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string_view>& arguments, std::string* err) {
  return Parser(arguments).Parse(err);
}

std::string UsageText() {
  return "usage: fanrig [--core DIR] [-f FILE] [-j N] [-n | --dry-run] [-c | --checksum]\n"
         "              [-v | --verbose] [--report FILE] [--color[=WHEN]] [--no-progress]\n"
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
         "Options (short ones combine, as in -nc or -nj2; a long one's value may also\n"
         "follow an = sign, as in --jobs=2):\n"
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
         "  -v, --verbose      in a real run, list under each dependent what the run\n"
         "                     changed (A, M, D, as a dry run shows it) and how long\n"
         "                     its rebuild took\n"
         "  --report FILE      write a JSON Lines report to FILE: one object per\n"
         "                     dependent, then a summary (also --report=FILE)\n"
         "  --color[=WHEN]     colours on standard output: always (the default, and\n"
         "                     --color alone), auto (only to a terminal) or never\n"
         "  --no-progress      draw no bar or phase frames: only the lines that end\n"
         "                     each step\n"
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
         "  XDG_CACHE_HOME     where the record of unchanged files is kept, in\n"
         "                     $XDG_CACHE_HOME/fanrig (else $HOME/.cache/fanrig)\n"
         "  TMPDIR             where a rebuild's log is kept while it runs (else /tmp)\n"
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
