#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Parses `arguments` and checks the action and the reason given; `what`
// receives the arguments, quoted, for the messages.
CommandLine ParseExpecting(const std::vector<std::string_view>& arguments, CommandLineAction action,
                           const std::string& expected_err, std::string* what) {
  for (const std::string_view argument : arguments) *what += "'" + std::string(argument) + "' ";
  std::string err;
  CommandLine command = ParseCommandLine(arguments, &err);
  EXPECT_EQ(command.action, action) << *what;
  EXPECT_EQ(err, expected_err) << *what;
  return command;
}

TEST(CommandLineTest, DecidesTheActionFlagsAndNames) {
  using Names = std::vector<std::string>;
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
      {{"--HELP"}, CommandLineAction::kUsageError, {}, false, false, "unknown argument '--HELP'"},
      {{"-v"}, CommandLineAction::kUsageError, {}, false, false, "unknown argument '-v'"},
      {{"--help=x"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "unknown argument '--help=x'"},
      // An empty argument or a path is no name unless it follows "--".
      {{""}, CommandLineAction::kUsageError, {}, false, false, "unknown argument ''"},
      {{"a", "/p/core_distribute.json"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "unknown argument '/p/core_distribute.json'"},
      {{"--help", "--version"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "takes at most one argument, not 2"},
      {{"a", "-h"},
       CommandLineAction::kUsageError,
       {},
       false,
       false,
       "takes at most one argument, not 2"},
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
  for (const auto& c : cases) {
    std::string what;
    const CommandLine command = ParseExpecting(c.arguments, c.action, c.err, &what);
    if (c.action != CommandLineAction::kRun) continue;
    EXPECT_EQ(command.names, c.names) << what;
    EXPECT_EQ(command.dry_run, c.dry_run) << what;
    EXPECT_EQ(command.exit_code, c.exit_code) << what;
  }
}

TEST(CommandLineTest, PathOptionsGoWithEveryActionOnceEachAndNeedAValue) {
  const struct {
    std::vector<std::string_view> arguments;
    CommandLineAction action;
    std::string config, core, err;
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
       "takes at most one argument, not 2"},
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
      {{"--configure"}, CommandLineAction::kUsageError, "", "", "unknown argument '--configure'"},
      {{"--cores=a"}, CommandLineAction::kUsageError, "", "", "unknown argument '--cores=a'"},
  };
  for (const auto& c : cases) {
    std::string what;
    const CommandLine command = ParseExpecting(c.arguments, c.action, c.err, &what);
    if (c.action == CommandLineAction::kUsageError) continue;
    EXPECT_EQ(command.config, c.config) << what;
    EXPECT_EQ(command.core, c.core) << what;
    EXPECT_EQ(command.names, c.names) << what;
  }
}

TEST(CommandLineTest, TakesTheNumberOfJobsInEveryFormAndRefusesAnyOther) {
  const struct {
    std::vector<std::string_view> arguments;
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
      {{"-j", "99999999999"}, 0, "invalid number of jobs '99999999999' (a whole number from 1 up)"},
      {{"a", "-j"}, 0, "-j needs a number of jobs"},
      {{"--jobs"}, 0, "--jobs needs a number of jobs"},
  };
  for (const auto& c : cases) {
    std::string what;
    const CommandLine command = ParseExpecting(
        c.arguments, c.jobs == 0 ? CommandLineAction::kUsageError : CommandLineAction::kRun, c.err,
        &what);
    if (c.jobs != 0) {
      EXPECT_EQ(command.jobs, c.jobs) << what;
    }
  }
  // After "--" a "-j" is a name like any other.
  std::string err;
  const CommandLine named = ParseCommandLine({"--", "-j", "2"}, &err);
  EXPECT_EQ(named.jobs, 1);
  EXPECT_EQ(named.names, (std::vector<std::string>{"-j", "2"}));
}

TEST(CommandLineTest, HelpNamesThePathsInEffectTheFormatAndEveryOption) {
  const std::string help = HelpText("/r/build/core_distribute.json", "/r");
  EXPECT_EQ(help.rfind(UsageText(), 0), 0u) << help;
  for (const char* line :
       {"  configuration  /r/build/core_distribute.json\n", "  headers        /r/build/kavowsc\n",
        "  libraries      /r/build/so\n", "\"Program\"", "\"Path\"", "NO_COLOR", "--version",
        "--dry-run", "-n,", "--exit-code", "--list", "-f, --config FILE", "--core DIR",
        "-j, --jobs N", "Exit status"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(help.back(), '\n');
  EXPECT_EQ(VersionText("1.2.3", "/r"), "fanrig 1.2.3\ncore root: /r\n");
  EXPECT_EQ(VersionText("1.2.3", "/r", "s.json"),
            "fanrig 1.2.3\ncore root: /r\nconfiguration: s.json\n");
}

}  // namespace
