// The real fanrig binary, built for a fixture core root inside the build tree:
// why a configuration is refused (standard error), the command line, NO_COLOR
// and the one-run-per-core lock. Standard output is compared byte for byte.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "e2e_fixture.h"
#include "reachable_core.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unprivileged.h"

namespace {

using namespace fanrig_e2e;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::WriteFile;

const std::string kUsage =
    "usage: fanrig [--core DIR] [-f FILE] [-j N] [-n | --dry-run] [-c | --checksum]\n"
    "              [-v | --verbose] [--report FILE] [--color[=WHEN]] [--no-progress]\n"
    "              [--exit-code] [--] [NAME...]\n"
    "       fanrig [--core DIR] [-f FILE] --list | --help | --version\n";

class RunTest : public FixtureCoreTest {
 protected:
  // A fresh fixture core root: one header and one library.
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    WriteFile(kCoreHeaders / "kavo.h", "#pragma once\n");
    WriteFile(kCoreLibraries / "libkavo.so", "core library");
  }

  // A dependent below the work directory with `script` as build/rebuild.sh and
  // a header of its own that a run would remove.
  fs::path MakeProject(const std::string& name, const std::string& script) {
    fs::path project = work_ / name;
    WriteFile(project / "build/rebuild.sh", script);
    WriteFile(project / "kavowsc/keep.h", "keep");
    return project;
  }

  static void WriteConfigFor(const std::vector<fs::path>& projects) {
    std::string text = "[";
    for (const fs::path& project : projects) {
      if (text.size() > 1) text += ",";
      text += "{\"Program\": \"" + project.filename().native() + "\", \"Path\": \"" +
              project.native() + "\"}";
    }
    WriteFile(kConfig, text + "]\n");
  }

  // Runs `prefix` + the binary + `arguments` in the work directory.
  RunOutput Run(const std::string& arguments = "", const std::string& prefix = "",
                const fs::path& binary = kFixtureBinary) {
    return RunFanrig(work_.path(), work_ / "stderr.txt", arguments, prefix, binary);
  }

  // The dependent was left exactly as it was made, and its script never ran.
  static void ExpectUntouched(const fs::path& project, const std::string& what) {
    EXPECT_EQ(ReadFile(project / "kavowsc/keep.h"), "keep") << what;
    EXPECT_FALSE(fs::exists(project / "so")) << what;
    EXPECT_FALSE(fs::exists(project / "build/rebuilt")) << what;
  }
};

// ---------------------------------------------------------------------------
// Configuration: one red line on standard output, the reason on standard error.

TEST_F(RunTest, RefusedConfigurationSaysWhyOnStandardError) {
  const fs::path a = MakeProject("a", "touch rebuilt\n");
  const std::string good = "{\"Program\": \"a\", \"Path\": \"" + a.native() + "\"}";
  const std::string& config = kConfig.native();
  const struct {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file
    std::string reason;
  } cases[] = {
      {"no file", std::nullopt, config + ": cannot open: No such file or directory"},
      {"empty file", "",
       config + ": line 1, column 1: Syntax error: value, object or array expected."},
      {"syntax error", "[\n  " + good + ",\n  ]",
       config + ": line 3, column 3: Syntax error: value, object or array expected."},
      {"root object", good, config + ": the root value is an object, not an array"},
      {"empty array", "[ ]", config + ": the array lists no targets"},
      {"bad element after a good one", "[" + good + ", null, 7]",
       config + ": element 3 is a number, not an object"},
      {"array member", "[" + good + ", {\"Program\": [\"b\"], \"Path\": \"/b\"}]",
       config + ": member \"Program\" of element 2 is an array, not a string"},
      {"object member", "[{\"Program\": \"b\", \"Path\": {}}, " + good + "]",
       config + ": member \"Path\" of element 1 is an object, not a string"},
      {"nesting too deep", std::string(2000, '['),
       config + ": cannot be read as JSON: Exceeded stackLimit in readValue()."},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(kConfig, ec);
    if (c.content) WriteFile(kConfig, *c.content);
    const RunOutput run = Run();
    EXPECT_EQ(run.exit_code, 0) << c.what;
    EXPECT_EQ(run.out, kConfigFailed) << c.what;
    EXPECT_EQ(run.err, "fanrig: " + c.reason + "\n") << c.what;
    ExpectUntouched(a, c.what);
  }

  // A directory in place of the file, and a file the user may not read.
  fs::remove(kConfig);
  fs::create_directory(kConfig);
  RunOutput run = Run();
  EXPECT_EQ(run.out, kConfigFailed);
  EXPECT_EQ(run.err, "fanrig: " + config + ": cannot read: Is a directory\n");
  fs::remove(kConfig);

  // The build tree may be closed to that user: the core is then reached
  // where it is bound open to all.
  const ReachableCore core(work_ / "reach");
  if (!core.reason().empty()) GTEST_SKIP() << core.reason();
  WriteFile(kConfig, "[" + good + "]");
  fs::permissions(kConfig, fs::perms(0600));
  run = Run(core.Arguments(""), testsupport::kAsNobody, core.binary());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kConfigFailed);
  EXPECT_EQ(run.err, "fanrig: " + (core.root() / "build/core_distribute.json").native() +
                         ": cannot open: Permission denied\n");
  ExpectUntouched(a, "unreadable");
}

// ---------------------------------------------------------------------------
// Command line.

TEST_F(RunTest, HelpAndVersionPrintAndTouchNothing) {
  const fs::path a = MakeProject("a", "touch rebuilt\n");
  WriteConfigFor({a});

  for (const char* option : {"--help", "-h"}) {
    const RunOutput run = Run(option);
    EXPECT_EQ(run.exit_code, 0) << option;
    EXPECT_EQ(run.err, "") << option;
    EXPECT_EQ(run.out, HelpText(kConfig.native(), kCoreRoot.native())) << option;
    // The built-in paths as compiled into this binary.
    for (const fs::path& path : {kConfig, kCoreBuild / "kavowsc", kCoreBuild / "so"}) {
      EXPECT_NE(run.out.find(" " + path.native() + "\n"), std::string::npos) << path;
    }
    ExpectUntouched(a, option);
  }

  const RunOutput run = Run("--version");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(std::regex_match(
      run.out, std::regex("fanrig [0-9]+\\.[0-9]+\\.[0-9]+\ncore root: " +
                          std::regex_replace(kCoreRoot.native(),
                                             std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                          "\n")))
      << run.out;
  ExpectUntouched(a, "--version");
}

TEST_F(RunTest, AnyOtherArgumentIsAUsageErrorThatTouchesNothing) {
  const fs::path a = MakeProject("a", "touch rebuilt\n");
  WriteConfigFor({a});
  const struct {
    std::string arguments, err;
  } cases[] = {
      {"-x", "fanrig: unknown argument '-x'\n"},
      {"--Help", "fanrig: unknown argument '--Help'; did you mean --help?\n"},
      {"''", "fanrig: unknown argument ''\n"},
      {Quoted(kConfig), "fanrig: '" + kConfig.native() +
                            "' is not a NAME: a NAME is a dependent's name as --list shows it, "
                            "never a path (a name that holds '/' goes after --)\n"},
      {"--dryrun", "fanrig: unknown argument '--dryrun'; did you mean --dry-run?\n"},
      {"--help --version", "fanrig: --help takes no other argument\n"},
      {"--help extra", "fanrig: --help takes no other argument\n"},
  };
  for (const auto& c : cases) {
    const RunOutput run = Run(c.arguments);
    EXPECT_EQ(run.exit_code, 2) << c.arguments;
    EXPECT_EQ(run.out, "") << c.arguments;
    EXPECT_EQ(run.err, c.err + kUsage) << c.arguments;
    ExpectUntouched(a, c.arguments);
  }
}

// ---------------------------------------------------------------------------
// NO_COLOR.

TEST_F(RunTest, NoColorDropsEveryColourSequenceAndNothingElse) {
  // A successful target, and one whose build fails with a log (holding its own
  // colour sequences, which the dump always removes).
  MakeProject("good",
              "echo '-- Configuring done'\n"
              "echo '[ 50%] Building CXX object CMakeFiles/good.dir/good.cpp.o'\n"
              "echo '[100%] Linking CXX executable good'\n");
  MakeProject("bad",
              "echo '[ 20%] Building CXX object CMakeFiles/bad.dir/bad.cpp.o'\n"
              "printf '\\033[1;31merror:\\033[0m bad.cpp:1\\tboom\\n'\n"
              "exit 1\n");
  WriteConfigFor({work_ / "good", work_ / "bad"});

  const RunOutput coloured = Run();
  ASSERT_EQ(coloured.exit_code, 0);
  // Every part of today's output is there: colour, live lines, the dump.
  for (const char* part : {"\033[32mRebuild Success.", "\033[31mRebuild Failed.",
                           "[ERROR] Rebuild Failed! Dump Log Below:", "error: bad.cpp:1\tboom\n",
                           "\033[33m[2/3] Compiling", "%\r", "Statistics Summary"}) {
    EXPECT_NE(coloured.out.find(part), std::string::npos) << part << "\n" << coloured.out;
  }

  // Set but empty: the same bytes.
  const RunOutput empty = Run("", "NO_COLOR= ");
  EXPECT_EQ(empty.out, coloured.out);
  EXPECT_EQ(empty.err, coloured.err);

  // Set: exactly the colour sequences go; tabs, carriage returns and the live
  // line stay.
  const std::string plain = std::regex_replace(coloured.out, std::regex("\033\\[[0-9;]*m"), "");
  for (const char* value : {"1", "0", "yes"}) {
    const RunOutput run = Run("", std::string("NO_COLOR=") + value + " ");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, plain) << value;
    EXPECT_EQ(run.out.find('\033'), std::string::npos) << value;
    EXPECT_EQ(run.err, coloured.err) << value;
  }
}

// ---------------------------------------------------------------------------
// One run at a time per project.

TEST_F(RunTest, SecondRunWaitsForTheFirstOnTheProject) {
  // The rebuild records when it starts and ends, and which files it has open.
  const fs::path log = work_ / "rebuilds.log";
  const fs::path started = work_ / "started";
  MakeProject("a",
              "echo \"start $(date +%s.%N)\" >> " + Quoted(log) +
                  "\n"
                  "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > \"fds.$(date +%s%N)\"\n"
                  "touch " +
                  Quoted(started) +
                  "\n"
                  "sleep 1\n"
                  "echo \"end $(date +%s.%N)\" >> " +
                  Quoted(log) + "\n");
  WriteConfigFor({work_ / "a"});
  const std::string binary = Quoted(kFixtureBinary);
  const std::string cd = "cd " + Quoted(work_.path()) + " && ";

  // The second run starts while the first one's rebuild is running.
  const testsupport::CommandResult both =
      RunCommand(cd + "{ " + binary + " >out1 2>err1 & } && " +
                 "for i in $(seq 200); do [ -e started ] && break; sleep 0.05; done && " + binary +
                 " >out2 2>err2; status=$?; wait; exit $status");
  ASSERT_EQ(both.exit_code, 0);

  EXPECT_EQ(ReadFile(work_ / "err1"), "");
  EXPECT_EQ(ReadFile(work_ / "err2"),
            "fanrig: waiting for another run to finish (lock on project " +
                fs::canonical(work_ / "a").native() + ")\n");
  EXPECT_EQ(ReadFile(work_ / "out1"), ReadFile(work_ / "out2"));
  EXPECT_NE(ReadFile(work_ / "out1").find("Rebuild Success."), std::string::npos);

  // start, end, start, end: the rebuilds did not overlap.
  std::istringstream lines(ReadFile(log));
  std::vector<std::pair<std::string, double>> events;
  std::string word;
  double when = 0;
  while (lines >> word >> when) events.emplace_back(word, when);
  ASSERT_EQ(events.size(), 4u) << ReadFile(log);
  EXPECT_EQ(events[0].first, "start");
  EXPECT_EQ(events[1].first, "end");
  EXPECT_EQ(events[2].first, "start");
  EXPECT_EQ(events[3].first, "end");
  EXPECT_LE(events[1].second, events[2].second);

  // The rebuild scripts never held the locked project directory (or the
  // configuration) open.
  int scripts = 0;
  for (const auto& entry : fs::directory_iterator(work_ / "a/build")) {
    if (entry.path().filename().native().rfind("fds.", 0) != 0) continue;
    ++scripts;
    const std::string fds = "\n" + ReadFile(entry.path());
    EXPECT_EQ(fds.find("\n" + fs::canonical(work_ / "a").native() + "\n"), std::string::npos)
        << fds;
    EXPECT_EQ(fds.find(kConfig.native()), std::string::npos) << fds;
  }
  EXPECT_EQ(scripts, 2);
}

}  // namespace
