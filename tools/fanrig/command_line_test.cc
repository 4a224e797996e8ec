/*
 * Tests ParseCommandLine, UsageText, HelpText and VersionText against tables of argument lists and
 * the results they must give. Each table row goes through ParseExpecting, which checks the action
 * and the exact error line. The loop then checks the row's fields only when the parse did not end
 * in a usage error, since a failed parse promises nothing about them. Two further tests run
 * ParseCommandLine several times in a row and under POSIXLY_CORRECT, because getopt_long keeps its
 * position in globals and reads that variable. The last test checks the help and version text by
 * substring and by exact match.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/scoped_env.h"

namespace {

// Parses `arguments` and checks the action and the reason given; `what`
// receives the arguments, quoted, for the messages.
CommandLine ParseExpecting(const std::vector<std::string_view>& arguments, CommandLineAction action,
                           const std::string& expected_err, std::string* what) {
  // Appends rather than assigns, so each caller passes a fresh string; for {"-n", "a"} it becomes
  // "'-n' 'a' ", and that text tags every failed expectation with the arguments that caused it.
  for (const std::string_view argument : arguments) *what += "'" + std::string(argument) + "' ";
  // Starts empty because every success case expects "" back, so this relies on ParseCommandLine
  // leaving `err` untouched when nothing is wrong.
  std::string err;
  CommandLine command = ParseCommandLine(arguments, &err);
  // EXPECT rather than ASSERT, so a wrong action still lets the error text be compared and
  // reported for the same case.
  EXPECT_EQ(command.action, action) << *what;
  EXPECT_EQ(err, expected_err) << *what;
  // Returned even when the checks failed, so the caller can compare the remaining fields; the
  // callers skip that for usage errors.
  return command;
}

// Covers the action choice, the two run flags, the order and repetition of NAMEs, and the exact
// wording of each usage error, including the nearest-option suggestions and the first-bad-argument
// rule.
TEST(CommandLineTest, DecidesTheActionFlagsAndNames) {
  using Names = std::vector<std::string>;
  // One row per argument list; `names`, `dry_run` and `exit_code` matter only for rows whose
  // action is kRun, and `err` must be empty for every row that is not a usage error.
  const struct {
    std::vector<std::string_view> arguments;
    CommandLineAction action;
    Names names;
    bool dry_run, exit_code;
    std::string err;
  } cases[] = {
      {{}, CommandLineAction::kRun, {}, false, false, ""},
      {{"--help"}, CommandLineAction::kHelp, {}, false, false, ""},
      {{"-h"}, CommandLineAction::kHelp, {}, false, false, ""},
      {{"--version"}, CommandLineAction::kVersion, {}, false, false, ""},
      {{"--list"}, CommandLineAction::kList, {}, false, false, ""},
      {{"b", "a", "b"}, CommandLineAction::kRun, {"b", "a", "b"}, false, false, ""},
      {{"-n", "a"}, CommandLineAction::kRun, {"a"}, true, false, ""},
      {{"a", "--dry-run", "--exit-code"}, CommandLineAction::kRun, {"a"}, true, true, ""},
      {{"--exit-code"}, CommandLineAction::kRun, {}, false, true, ""},
      // After "--" every argument is a name, even one that looks like an option.
      {{"--", "-n", "", "a/b"}, CommandLineAction::kRun, {"-n", "", "a/b"}, false, false, ""},
      // Short options combine; a NAME may stand between options.
      {{"-nc", "a"}, CommandLineAction::kRun, {"a"}, true, false, ""},
      {{"a", "-n", "b", "--exit-code", "c"},
       CommandLineAction::kRun,
       {"a", "b", "c"},
       true,
       true,
       ""},
      {{"--HELP"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "unknown argument '--HELP'; did you mean --help?"},
      {{"-x"}, CommandLineAction::kUsageError, {}, false, false, "unknown argument '-x'"},
      {{"-nx"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "unknown argument '-nx': -x is no option"},
      {{"-help"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "unknown argument '-help': -e is no option; did you mean --help?"},
      {{"--help=x"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "unknown argument '--help=x': --help takes no value"},
      {{"--dry-run=yes"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "unknown argument '--dry-run=yes': --dry-run takes no value"},
      // A long option is written out: an abbreviation, even one getopt_long
      // would take, gets the options it may mean.
      {{"--dryrun"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "unknown argument '--dryrun'; did you mean --dry-run?"},
      {{"--dry"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "unknown argument '--dry'; did you mean --dry-run?"},
      {{"--co"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "unknown argument '--co'; did you mean --config, --core or --color?"},
      {{"--exit_code"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "unknown argument '--exit_code'; did you mean --exit-code?"},
      {{"--bogus"}, CommandLineAction::kUsageError, {}, false, false, "unknown argument '--bogus'"},
      {{"-"}, CommandLineAction::kUsageError, {}, false, false, "unknown argument '-'"},
      // The first argument not understood is the one named.
      {{"--help", "--bogus", "-x"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "unknown argument '--bogus'"},
      // Said on one line, whatever the argument holds.
      {{"--a\nb"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "unknown argument '\"--a\\nb\"'"},
      // An empty argument or a path is no name unless it follows "--".
      {{""}, CommandLineAction::kUsageError, {}, false, false, "unknown argument ''"},
      {{"a", "./beta"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "'./beta' is not a NAME: a NAME is a dependent's name as --list shows it, never a "
       "path (a name that holds '/' goes after --)"},
      {{"--help", "--version"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "--help takes no other argument"},
      {{"a", "-h"}, CommandLineAction::kUsageError, {}, false, false, "-h takes no other argument"},
      {{"--version", "-v"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "--version takes no other argument"},
      {{"--help", "--", "a"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "--help takes no other argument"},
      {{"--list", "a"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "--list takes no other argument"},
      {{"-n", "--list"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "--list takes no other argument"},
  };
  // Each row gets its own `what`, since ParseExpecting appends to it.
  for (const auto& c : cases) {
    std::string what;
    const CommandLine command = ParseExpecting(c.arguments, c.action, c.err, &what);
    // Help, version and list rows set only the action, so their other fields are not compared;
    // usage errors are skipped for the same reason.
    if (c.action != CommandLineAction::kRun) continue;
    // Compares order and duplicates too: {"b", "a", "b"} must come back unchanged, not sorted or
    // merged.
    EXPECT_EQ(command.names, c.names) << what;
    EXPECT_EQ(command.dry_run, c.dry_run) << what;
    EXPECT_EQ(command.exit_code, c.exit_code) << what;
  }
}

// Covers -f/--config and --core in their short, attached, separate and "=" forms, their use beside
// --list, --help and --version, and the missing, empty and repeated value errors.
TEST(CommandLineTest, PathOptionsGoWithEveryActionOnceEachAndNeedAValue) {
  const struct {
    std::vector<std::string_view> arguments;
    CommandLineAction action;
    std::string config, core, err;
    // The default member initializer lets most rows stop after `err`; rows with NAMEs give them as
    // a fifth element.
    std::vector<std::string> names = {};
  } cases[] = {
      {{"-f", "s.json"}, CommandLineAction::kRun, "s.json", "", ""},
      {{"-fs.json"}, CommandLineAction::kRun, "s.json", "", ""},
      {{"--config", "s.json"}, CommandLineAction::kRun, "s.json", "", ""},
      {{"--config=s.json"}, CommandLineAction::kRun, "s.json", "", ""},
      {{"--core", "/c"}, CommandLineAction::kRun, "", "/c", ""},
      {{"--core=/c/"}, CommandLineAction::kRun, "", "/c/", ""},
      // A value is taken as it stands, even one that looks like an option.
      {{"-f", "--list", "a"}, CommandLineAction::kRun, "--list", "", "", {"a"}},
      {{"a", "--core", "d", "-n", "-f", "x/s.json", "b"},
       CommandLineAction::kRun,
       "x/s.json",
       "d",
       "",
       {"a", "b"}},
      // They go beside the actions that otherwise stand alone.
      {{"--core", "/c", "--list"}, CommandLineAction::kList, "", "/c", ""},
      {{"-f", "s.json", "--list"}, CommandLineAction::kList, "s.json", "", ""},
      {{"--help", "--core=/c", "-fs.json"}, CommandLineAction::kHelp, "s.json", "/c", ""},
      {{"--version", "--core", "/c"}, CommandLineAction::kVersion, "", "/c", ""},
      {{"--core", "/c", "--list", "a"},
       CommandLineAction::kUsageError,
       "",
       "",
       "--list takes no other argument"},
      {{"--core", "/c", "--help", "a"},
       CommandLineAction::kUsageError,
       "",
       "",
       "--help takes no other argument"},
      // Short ones combine with the value in the same argument or the next.
      {{"-nfs.json"}, CommandLineAction::kRun, "s.json", "", ""},
      {{"-nf", "s.json", "a"}, CommandLineAction::kRun, "s.json", "", "", {"a"}},
      // After "--" they are names.
      {{"--", "-f", "--core"}, CommandLineAction::kRun, "", "", "", {"-f", "--core"}},
      // A missing or empty value, or one given twice.
      {{"-f"}, CommandLineAction::kUsageError, "", "", "--config (-f) needs a FILE"},
      {{"--config="}, CommandLineAction::kUsageError, "", "", "--config (-f) needs a FILE"},
      {{"--core", ""}, CommandLineAction::kUsageError, "", "", "--core needs a DIR"},
      {{"a", "--core"}, CommandLineAction::kUsageError, "", "", "--core needs a DIR"},
      {{"-f", "a", "--config=b"},
       CommandLineAction::kUsageError,
       "",
       "",
       "--config (-f) given twice"},
      {{"--core=a", "--core", "a"}, CommandLineAction::kUsageError, "", "", "--core given twice"},
      {{"-n", "-f"}, CommandLineAction::kUsageError, "", "", "--config (-f) needs a FILE"},
      {{"--configure"},
       CommandLineAction::kUsageError,
       "",
       "",
       "unknown argument '--configure'; did you mean --config?"},
      {{"--cores=a"},
       CommandLineAction::kUsageError,
       "",
       "",
       "unknown argument '--cores=a'; did you mean --core?"},
      {{"--conf", "s.json"},
       CommandLineAction::kUsageError,
       "",
       "",
       "unknown argument '--conf'; did you mean --config?"},
  };
  // Fresh `what` per row, as in the first test.
  for (const auto& c : cases) {
    std::string what;
    const CommandLine command = ParseExpecting(c.arguments, c.action, c.err, &what);
    // Unlike the first test, this one also checks kList, kHelp and kVersion rows, because the path
    // options must survive beside those actions.
    if (c.action == CommandLineAction::kUsageError) continue;
    EXPECT_EQ(command.config, c.config) << what;
    EXPECT_EQ(command.core, c.core) << what;
    // A row with no NAMEs expects an empty vector, so a value such as "s.json" taken wrongly as a
    // NAME would fail here.
    EXPECT_EQ(command.names, c.names) << what;
  }
}

// Covers every spelling of -j/--jobs, the last-one-wins rule, the strict digit-only syntax and the
// clamp of overlarge values to INT_MAX.
TEST(CommandLineTest, TakesTheNumberOfJobsInEveryFormAndRefusesAnyOther) {
  const struct {
    std::vector<std::string_view> arguments;
    // 0 can serve as the error marker because a valid count starts at 1, so no success row can
    // expect it.
    int jobs;         // 0: a usage error
    std::string err;  // for a usage error
  } cases[] = {
      {{}, 1, ""},
      {{"-j", "4"}, 4, ""},
      {{"-j4", "a"}, 4, ""},
      {{"--jobs", "2"}, 2, ""},
      {{"--jobs=8"}, 8, ""},
      {{"-j", "1", "-j", "3"}, 3, ""},  // the last one counts
      {{"-j", "0"}, 0, "invalid number of jobs '0' (a whole number from 1 up)"},
      {{"--jobs=-2"}, 0, "invalid number of jobs '-2' (a whole number from 1 up)"},
      {{"-j", "+2"}, 0, "invalid number of jobs '+2' (a whole number from 1 up)"},
      {{"-jx"}, 0, "invalid number of jobs 'x' (a whole number from 1 up)"},
      {{"--jobs="}, 0, "invalid number of jobs '' (a whole number from 1 up)"},
      {{"-j", "2x"}, 0, "invalid number of jobs '2x' (a whole number from 1 up)"},
      {{"-j", "0000"}, 0, "invalid number of jobs '0000' (a whole number from 1 up)"},
      {{"-j", " 2"}, 0, "invalid number of jobs ' 2' (a whole number from 1 up)"},
      {{"-j", "007"}, 7, ""},
      {{"-j2"}, 2, ""},
      {{"-nj2"}, 2, ""},
      {{"-nj", "2"}, 2, ""},
      // Beyond an int is every dependent at once: more jobs than dependents
      // never run.
      {{"-j", "2147483647"}, INT_MAX, ""},
      {{"-j", "99999999999999999999"}, INT_MAX, ""},
      {{"a", "-j"}, 0, "-j needs a number of jobs"},
      {{"--jobs"}, 0, "--jobs needs a number of jobs"},
  };
  // Each row names only a count, so the action expected is derived from it: 0 means kUsageError,
  // anything else kRun.
  for (const auto& c : cases) {
    std::string what;
    const CommandLine command = ParseExpecting(
        c.arguments, c.jobs == 0 ? CommandLineAction::kUsageError : CommandLineAction::kRun, c.err,
        &what);
    // Only success rows compare `jobs`; a usage error's `jobs` is not specified.
    if (c.jobs != 0) {
      // For "-j 007" this is 7: leading zeros are accepted as long as the value is not zero, while
      // "0000" is refused.
      EXPECT_EQ(command.jobs, c.jobs) << what;
    }
  }
  // After "--" a "-j" is a name like any other.
  std::string err;
  // The braced list converts to a vector of string_view; "-j" and "2" here must not be read as an
  // option and its value.
  const CommandLine named = ParseCommandLine({"--", "-j", "2"}, &err);
  // Stays at the default of 1, showing nothing after "--" reached the jobs setting.
  EXPECT_EQ(named.jobs, 1);
  EXPECT_EQ(named.names, (std::vector<std::string>{"-j", "2"}));
}

// Covers -v/--verbose, --report, --color with and without "=", and --no-progress, including which
// of them may go with --list and --help.
TEST(CommandLineTest, TakesTheOutputOptionsInEveryForm) {
  const struct {
    std::vector<std::string_view> arguments;
    CommandLineAction action;
    bool verbose;
    std::string report;
    ColorMode color;
    bool no_progress;
    std::string err;
  } cases[] = {
      {{}, CommandLineAction::kRun, false, "", ColorMode::kAlways, false, ""},
      {{"-v"}, CommandLineAction::kRun, true, "", ColorMode::kAlways, false, ""},
      {{"--verbose", "a"}, CommandLineAction::kRun, true, "", ColorMode::kAlways, false, ""},
      {{"-nvc"}, CommandLineAction::kRun, true, "", ColorMode::kAlways, false, ""},
      {{"--report", "r.jsonl"},
       CommandLineAction::kRun,
       false,
       "r.jsonl",
       ColorMode::kAlways,
       false,
       ""},
      {{"--report=r.jsonl"},
       CommandLineAction::kRun,
       false,
       "r.jsonl",
       ColorMode::kAlways,
       false,
       ""},
      // A value is taken as it stands.
      {{"--report", "-v"}, CommandLineAction::kRun, false, "-v", ColorMode::kAlways, false, ""},
      {{"--color"}, CommandLineAction::kRun, false, "", ColorMode::kAlways, false, ""},
      {{"--color=always"}, CommandLineAction::kRun, false, "", ColorMode::kAlways, false, ""},
      {{"--color=auto"}, CommandLineAction::kRun, false, "", ColorMode::kAuto, false, ""},
      {{"--color=never"}, CommandLineAction::kRun, false, "", ColorMode::kNever, false, ""},
      {{"--color=never", "--color"},
       CommandLineAction::kRun,
       false,
       "",
       ColorMode::kAlways,
       false,
       ""},  // the last one counts
      {{"--no-progress"}, CommandLineAction::kRun, false, "", ColorMode::kAlways, true, ""},
      // As git reads it, "--color" takes its value only after "=": "never" is a NAME.
      {{"--color", "never"}, CommandLineAction::kRun, false, "", ColorMode::kAlways, false, ""},
      // How output looks goes with every action; what the run does does not.
      {{"--list", "--color=never", "--no-progress"},
       CommandLineAction::kList,
       false,
       "",
       ColorMode::kNever,
       true,
       ""},
      {{"--color=auto", "--help"},
       CommandLineAction::kHelp,
       false,
       "",
       ColorMode::kAuto,
       false,
       ""},
      {{"--list", "-v"},
       CommandLineAction::kUsageError,
       false,
       "",
       ColorMode::kAlways,
       false,
       "--list takes no other argument"},
      {{"--report=r", "--help"},
       CommandLineAction::kUsageError,
       false,
       "",
       ColorMode::kAlways,
       false,
       "--help takes no other argument"},
      {{"--color=sometimes"},
       CommandLineAction::kUsageError,
       false,
       "",
       ColorMode::kAlways,
       false,
       "--color takes always, auto or never, not 'sometimes'"},
      {{"--color="},
       CommandLineAction::kUsageError,
       false,
       "",
       ColorMode::kAlways,
       false,
       "--color takes always, auto or never, not ''"},
      {{"--colour=never"},
       CommandLineAction::kUsageError,
       false,
       "",
       ColorMode::kAlways,
       false,
       "unknown argument '--colour=never'; did you mean --color?"},
      {{"--report"},
       CommandLineAction::kUsageError,
       false,
       "",
       ColorMode::kAlways,
       false,
       "--report needs a FILE"},
      {{"--report="},
       CommandLineAction::kUsageError,
       false,
       "",
       ColorMode::kAlways,
       false,
       "--report needs a FILE"},
      {{"--report=a", "--report", "a"},
       CommandLineAction::kUsageError,
       false,
       "",
       ColorMode::kAlways,
       false,
       "--report given twice"},
      {{"--no-progress=1"},
       CommandLineAction::kUsageError,
       false,
       "",
       ColorMode::kAlways,
       false,
       "unknown argument '--no-progress=1': --no-progress takes no value"},
      {{"--no-progres"},
       CommandLineAction::kUsageError,
       false,
       "",
       ColorMode::kAlways,
       false,
       "unknown argument '--no-progres'; did you mean --no-progress?"},
      {{"--verbos"},
       CommandLineAction::kUsageError,
       false,
       "",
       ColorMode::kAlways,
       false,
       "unknown argument '--verbos'; did you mean --verbose?"},
  };
  // Fresh `what` per row, as in the other tables.
  for (const auto& c : cases) {
    std::string what;
    const CommandLine command = ParseExpecting(c.arguments, c.action, c.err, &what);
    // kList and kHelp rows are still checked, since --color and --no-progress must take effect for
    // them.
    if (c.action == CommandLineAction::kUsageError) continue;
    EXPECT_EQ(command.verbose, c.verbose) << what;
    EXPECT_EQ(command.report, c.report) << what;
    // For {"--color", "never"} this is kAlways, because "never" after a space is taken as a NAME
    // and not as the value.
    EXPECT_EQ(command.color, c.color) << what;
    EXPECT_EQ(command.no_progress, c.no_progress) << what;
  }
}

// Three parses in a row through the same getopt_long globals; each must give the result it would
// give on its own.
TEST(CommandLineTest, EachParseStartsAfresh) {
  // getopt_long keeps its place in globals; a parse that stopped half-way
  // through a "-nc" cluster or at an error must not leak into the next.
  std::string err;
  // The unknown -x stops the parse inside the "-xn" cluster with "n" unread, which is the state a
  // later parse must not pick up.
  EXPECT_EQ(ParseCommandLine({"-xn", "a"}, &err).action, CommandLineAction::kUsageError);
  // Cleared because the failed parse filled `err`, and the next parse is expected to leave it
  // empty.
  err.clear();
  // The flags are reversed from the first call's cluster, so a stale cluster position would
  // misread this one.
  CommandLine command = ParseCommandLine({"-cn", "b"}, &err);
  EXPECT_EQ(err, "");
  // Both letters of the "-cn" cluster must set their flags; losing either one would mean the parse
  // resumed part way through the cluster.
  EXPECT_TRUE(command.dry_run);
  EXPECT_TRUE(command.checksum);
  EXPECT_EQ(command.names, std::vector<std::string>{"b"});
  // `err` needs no clearing here, since the previous parse succeeded and left it empty.
  command = ParseCommandLine({"a"}, &err);
  // False even though the previous result had dry_run set, showing each call builds its own
  // CommandLine.
  EXPECT_FALSE(command.dry_run);
  EXPECT_EQ(command.names, std::vector<std::string>{"a"});
}

// getopt_long reads POSIXLY_CORRECT, and with it set, stops at the first non-option; the parser
// must still accept options after a NAME.
TEST(CommandLineTest, OptionsAfterANameCountUnderPosixlyCorrect) {
  // In its strict order getopt_long would stop at the first NAME and take
  // "-n" for a second one.
  const testsupport::ScopedEnv strict("POSIXLY_CORRECT", "1");
  // Starts empty and must stay so, since the strict setting must not turn "-n" into an error.
  std::string err;
  const CommandLine command = ParseCommandLine({"a", "-n", "b"}, &err);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(command.dry_run);
  // "-n" is absent from the NAMEs, so it was read as an option and not as a second name.
  EXPECT_EQ(command.names, (std::vector<std::string>{"a", "b"}));
}

// Checks that the help opens with the usage text, names the paths in effect, describes the format
// and lists every option, the exit statuses and the environment.
TEST(CommandLineTest, HelpNamesThePathsInEffectTheFormatAndEveryOption) {
  // The core root is "/r", so the header and library lines checked below must be built from "/r".
  const std::string help = HelpText("/r/build/core_distribute.json", "/r");
  // rfind with a start of 0 can only match at position 0, so this checks that the help begins with
  // the full usage text.
  EXPECT_EQ(help.rfind(UsageText(), 0), 0u) << help;
  // Each entry must appear somewhere in the help; the path lines include their leading spaces,
  // their column layout and their trailing newline, so a change in alignment fails here.
  for (const char* line : {"  configuration  /r/build/core_distribute.json\n",
                           "  headers        /r/build/kavowsc\n",
                           "  libraries      /r/build/so\n",
                           "\"Program\"",
                           "\"Path\"",
                           "NO_COLOR",
                           "--version",
                           "--dry-run",
                           "-n,",
                           "--exit-code",
                           "--list",
                           "-f, --config FILE",
                           "--core DIR",
                           "-j, --jobs N",
                           "-v, --verbose",
                           "--report FILE",
                           "--color[=WHEN]",
                           "--no-progress",
                           "Exit status",
                           "XDG_CACHE_HOME",
                           "TMPDIR"}) {
    // Reports the missing entry itself rather than the whole help, which would be long.
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
  // Follows the header's promise that the help ends in a newline; it relies on `help` not being
  // empty.
  EXPECT_EQ(help.back(), '\n');
  // With no configuration given, `config_path` defaults to empty, so only the version and
  // core-root lines appear.
  EXPECT_EQ(VersionText("1.2.3", "/r"), "fanrig 1.2.3\ncore root: /r\n");
  // A non-empty `config_path` adds the third line; the core root line is printed either way.
  EXPECT_EQ(VersionText("1.2.3", "/r", "s.json"),
            "fanrig 1.2.3\ncore root: /r\nconfiguration: s.json\n");
}

}  // namespace
