#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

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
    std::string err;
    std::string what;
    for (const std::string_view argument : c.arguments) what += "'" + std::string(argument) + "' ";
    const CommandLine command = ParseCommandLine(c.arguments, &err);
    EXPECT_EQ(command.action, c.action) << what;
    EXPECT_EQ(err, c.err) << what;
    if (c.action != CommandLineAction::kRun) continue;
    EXPECT_EQ(command.names, c.names) << what;
    EXPECT_EQ(command.dry_run, c.dry_run) << what;
    EXPECT_EQ(command.exit_code, c.exit_code) << what;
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
    std::string err;
    std::string what;
    for (const std::string_view argument : c.arguments) what += "'" + std::string(argument) + "' ";
    const CommandLine command = ParseCommandLine(c.arguments, &err);
    if (c.jobs == 0) {
      EXPECT_EQ(command.action, CommandLineAction::kUsageError) << what;
      EXPECT_EQ(err, c.err) << what;
    } else {
      EXPECT_EQ(command.action, CommandLineAction::kRun) << what;
      EXPECT_EQ(command.jobs, c.jobs) << what;
    }
  }
  // After "--" a "-j" is a name like any other.
  std::string err;
  const CommandLine named = ParseCommandLine({"--", "-j", "2"}, &err);
  EXPECT_EQ(named.jobs, 1);
  EXPECT_EQ(named.names, (std::vector<std::string>{"-j", "2"}));
}

TEST(CommandLineTest, HelpNamesTheBuiltInPathsTheFormatAndEveryOption) {
  const std::string help = HelpText("/r/build/core_distribute.json", "/r");
  EXPECT_EQ(help.rfind(UsageText(), 0), 0u) << help;
  for (const char* line :
       {"  configuration  /r/build/core_distribute.json\n", "  headers        /r/build/kavowsc\n",
        "  libraries      /r/build/so\n", "\"Program\"", "\"Path\"", "NO_COLOR", "--version",
        "--dry-run", "-n,", "--exit-code", "-j, --jobs N", "--list", "Exit status"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(help.back(), '\n');
  EXPECT_EQ(VersionText("1.2.3", "/r"), "fanrig 1.2.3\ncore root: /r\n");
}

}  // namespace
