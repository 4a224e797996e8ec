#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(CommandLineTest, OnlyNoArgumentHelpAndVersionAreUnderstood) {
  const struct {
    std::vector<std::string_view> arguments;
    CommandLineAction action;
    std::string err;
  } cases[] = {
      {{}, CommandLineAction::kRun, ""},
      {{"--help"}, CommandLineAction::kHelp, ""},
      {{"-h"}, CommandLineAction::kHelp, ""},
      {{"--version"}, CommandLineAction::kVersion, ""},
      {{"--HELP"}, CommandLineAction::kUsageError, "unknown argument '--HELP'"},
      {{"-v"}, CommandLineAction::kUsageError, "unknown argument '-v'"},
      {{"--help=x"}, CommandLineAction::kUsageError, "unknown argument '--help=x'"},
      {{""}, CommandLineAction::kUsageError, "unknown argument ''"},
      {{"/p/core_distribute.json"},
       CommandLineAction::kUsageError,
       "unknown argument '/p/core_distribute.json'"},
      {{"--help", "--version"},
       CommandLineAction::kUsageError,
       "takes at most one argument, not 2"},
      {{"-h", "-h"}, CommandLineAction::kUsageError, "takes at most one argument, not 2"},
  };
  for (const auto& c : cases) {
    std::string err;
    const std::string what = c.arguments.empty() ? "(none)" : std::string(c.arguments.front());
    EXPECT_EQ(ParseCommandLine(c.arguments, &err), c.action) << what;
    EXPECT_EQ(err, c.err) << what;
  }
}

TEST(CommandLineTest, HelpNamesTheBuiltInPathsAndTheFormat) {
  const std::string help = HelpText("/r/build/core_distribute.json", "/r");
  EXPECT_EQ(help.rfind(UsageText(), 0), 0u) << help;
  for (const char* line :
       {"  configuration  /r/build/core_distribute.json\n", "  headers        /r/build/kavowsc\n",
        "  libraries      /r/build/so\n", "\"Program\"", "\"Path\"", "NO_COLOR", "--version"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(help.back(), '\n');
  EXPECT_EQ(VersionText("1.2.3", "/r"), "fanrig 1.2.3\ncore root: /r\n");
}

}  // namespace
