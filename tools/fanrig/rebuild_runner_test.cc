#include "rebuild_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "progress_display.h"
#include "testsupport/file_util.h"
#include "testsupport/stdout_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::StdoutCapture;
using testsupport::TempDir;
using testsupport::WriteFile;

// What DisplayBuildStatus draws for that state.
std::string Status(BuildPhase phase, int value) {
  StdoutCapture capture;
  DisplayBuildStatus(phase, value);
  return capture.Finish();
}

std::string Configuring(int value = 0) { return Status(BuildPhase::Configuring, value); }
std::string Compiling(int value) { return Status(BuildPhase::Compiling, value); }
std::string Linking(int value = 0) { return Status(BuildPhase::Linking, value); }

const std::string kCleared = std::string(53, ' ') + "\r";
const std::string kDashes = "\033[31m\t----------------------------------------\033[0m\n";
const std::string kDumpHead =
    "\033[31m\t[ERROR] Rebuild Failed! Dump Log Below:\033[0m\n" + kDashes;

// One log chunk as the failure dump writes it.
std::string Piece(const std::string& chunk) { return "\t\033[31m  " + chunk + "\033[0m"; }

struct Outcome {
  bool ok;
  std::string output;
};

Outcome Rebuild(const fs::path& project) {
  StdoutCapture capture;
  std::string err;
  const bool ok = CallRebuild(project, &err);
  return {ok, capture.Finish()};
}

// Runs the test body in another working directory and goes back afterwards.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const fs::path& dir) : saved_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~ScopedCurrentDir() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// Sets an environment variable for the scope and restores the old state.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class CallRebuildTest : public ::testing::Test {
 protected:
  fs::path BuildDir() const { return project_ / "build"; }
  void WriteScript(const std::string& body) { WriteFile(BuildDir() / "rebuild.sh", body); }
  // A script that prints exactly `output` and exits with `code`.
  void WriteScriptPrinting(const std::string& output, int code) {
    WriteFile(BuildDir() / "out.txt", output);
    WriteScript("cat out.txt\nexit " + std::to_string(code) + "\n");
  }

  TempDir temp_;
  fs::path project_ = temp_ / "project";
};

TEST_F(CallRebuildTest, WithoutARegularScriptReturnsFalseAndPrintsNothing) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> setups = {
      {"no project directory", [](const fs::path&) {}},
      {"no build directory", [](const fs::path& p) { fs::create_directories(p); }},
      {"no script", [](const fs::path& p) { fs::create_directories(p / "build"); }},
      {"script is a directory",
       [](const fs::path& p) {
         WriteFile(p / "build" / "rebuild.sh" / "rebuild.sh", "touch ../../ran\n");
       }},
      {"script is a dangling link",
       [](const fs::path& p) {
         fs::create_directories(p / "build");
         fs::create_symlink(p / "missing.sh", p / "build" / "rebuild.sh");
       }},
  };
  for (const auto& [name, setup] : setups) {
    TempDir temp;
    const fs::path project = temp / "project";
    setup(project);
    const Outcome outcome = Rebuild(project);
    EXPECT_FALSE(outcome.ok) << name;
    EXPECT_EQ(outcome.output, "") << name;
    EXPECT_FALSE(fs::exists(project / "ran")) << name;
  }
}

TEST_F(CallRebuildTest, ScriptBehindAnUnsearchableDirectoryCountsAsMissing) {
  WriteScript("exit 0\n");
  fs::permissions(BuildDir(), fs::perms::owner_all);
  const fs::path project = project_;
  const int result = testsupport::RunAsNobody([&project] {
    StdoutCapture capture;
    std::string err;
    const bool ok = CallRebuild(project, &err);
    return !ok && capture.Finish().empty() ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
}

TEST_F(CallRebuildTest, RunsScriptWithoutExecutePermissionOrThroughALink) {
  const fs::perms read_write = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read;
  // Direct file.
  WriteScript("pwd -P > ran_in\n");
  fs::permissions(BuildDir() / "rebuild.sh", read_write);
  Outcome outcome = Rebuild(project_);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.output, Configuring() + kCleared);
  EXPECT_EQ(ReadFile(BuildDir() / "ran_in"), fs::canonical(BuildDir()).string() + "\n");

  // A link to a file elsewhere; it still runs in the build directory.
  fs::remove(BuildDir() / "ran_in");
  fs::remove(BuildDir() / "rebuild.sh");
  WriteFile(temp_ / "scripts" / "real.sh", "pwd -P > ran_in\n");
  fs::permissions(temp_ / "scripts" / "real.sh", read_write);
  fs::create_symlink(temp_ / "scripts" / "real.sh", BuildDir() / "rebuild.sh");
  outcome = Rebuild(project_);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.output, Configuring() + kCleared);
  EXPECT_EQ(ReadFile(BuildDir() / "ran_in"), fs::canonical(BuildDir()).string() + "\n");
}

TEST_F(CallRebuildTest, SilentScriptSucceedsOrFailsByItsExitStatus) {
  WriteScript("exit 0\n");
  Outcome outcome = Rebuild(project_);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.output, Configuring() + kCleared);

  WriteScript("exit 1\n");
  outcome = Rebuild(project_);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.output, Configuring() + kCleared + kDumpHead + kDashes);
}

TEST_F(CallRebuildTest, StatusLineFollowsPhaseMarkersAndNewPercentages) {
  struct Case {
    const char* name;
    std::string output;
    std::string draws;  // after the first Configuring line
  };
  const Case cases[] = {
      {"compile then link",
       "[  0%] Building CXX object a.o\n[ 50%] Building CXX object b.o\n"
       "[100%] Linking CXX executable app\n",
       Compiling(0) + Compiling(0) + Compiling(50) + Linking() + Linking(100)},
      {"same percentage twice", "[ 10%] one\n[ 10%] two\n[ 10%] Built target x\n", Configuring(10)},
      {"unusable percentages",
       "50% done [7]\n[x%]\n[250%]\n[-1%]\n[4294967346%]\n[ %] Building CXX object a.o\n",
       Compiling(0)},
      {"other languages are no markers",
       "[ 20%] Building C object a.o\n[ 60%] Linking C executable app\n"
       "[ 70%] Building Fortran object f.o\n",
       Configuring(20) + Configuring(60) + Configuring(70)},
      {"percentage kept across phases, linking back to compiling",
       "[ 50%] Building CXX object a.o\n[ 50%] Linking CXX static library liba.a\n"
       "[ 50%] Building CXX object b.o\n[ 75%] Building CXX object c.o\n",
       Compiling(0) + Compiling(50) + Linking() + Compiling(0) + Compiling(75)},
      {"both markers in one line", "Linking CXX and Building CXX object\n", Compiling(0)},
      {"marker without newline at the end", "[ 90%] Linking CXX executable app",
       Linking() + Linking(90)},
  };
  for (const Case& c : cases) {
    WriteScriptPrinting(c.output, 0);
    const Outcome outcome = Rebuild(project_);
    EXPECT_TRUE(outcome.ok) << c.name;
    EXPECT_EQ(outcome.output, Configuring() + c.draws + kCleared) << c.name;
  }
}

TEST_F(CallRebuildTest, FailureDumpsEveryChunkFromTheStart) {
  std::string long_line;
  for (int i = 0; i < 600; ++i) long_line += static_cast<char>('0' + i % 10);
  const std::string output = "[ 10%] Building CXX object a.o\n" + long_line + "\n" +
                             std::string("before\0after\n", 13) + "error: boom\n" +
                             "no newline at the end";
  WriteFile(BuildDir() / "out.txt", output);
  WriteScript("echo 'from stderr' >&2\ncat out.txt\nexit 2\n");
  const Outcome outcome = Rebuild(project_);
  EXPECT_FALSE(outcome.ok);
  // The 600-character line arrives as 511 bytes and then the other 89 with the
  // newline; a NUL byte ends its chunk's text.
  EXPECT_EQ(outcome.output, Configuring() + Compiling(0) + Compiling(10) + kCleared + kDumpHead +
                                Piece("from stderr\n") + Piece("[ 10%] Building CXX object a.o\n") +
                                Piece(long_line.substr(0, 511)) +
                                Piece(long_line.substr(511) + "\n") + Piece("before") +
                                Piece("error: boom\n") + Piece("no newline at the end") + kDashes);
}

TEST_F(CallRebuildTest, DumpDropsRealAndWrittenOutColourSequences) {
  WriteScriptPrinting(
      "\033[1;31merror\033[0m: \\e[32mgreen\\e[0m \\033[33myellow\\033[0m \033[12 stays\n"
      "\033[mplain\n",
      1);
  const Outcome outcome = Rebuild(project_);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.output, Configuring() + kCleared + kDumpHead +
                                Piece("error: green yellow \033[12 stays\n") + Piece("plain\n") +
                                kDashes);
}

TEST(StripAnsiColoursTest, RemovesColourSequencesOnly) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain [1;2m text", "plain [1;2m text"},
      {"\033[0m", ""},
      {"\033[m", ""},
      {"a\033[1;38;5;196mb\033[0mc", "abc"},
      {"\\e[31mred\\e[0m", "red"},
      {"\\033[32mgreen\\033[0m", "green"},
      // Not colour sequences: no final m, other parameters, other spellings.
      {"\033[12", "\033[12"},
      {"\033[2K\033[?25l", "\033[2K\033[?25l"},
      {"\033[1 m", "\033[1 m"},
      {"\\x1b[0m", "\\x1b[0m"},
      {"\\E[0m", "\\E[0m"},
      {"\033\033[0m[0m", "\033[0m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripAnsiColours(c.text), c.expected) << c.text;
  }
}

TEST_F(CallRebuildTest, ShellEndedBySignalIsAFailure) {
  for (const char* signal_name : {"KILL", "TERM"}) {
    // Kills the shell that popen started: bash's parent, unless bash itself
    // is that shell (its parent then is this test).
    WriteScript("echo '[ 10%] Building CXX object a.o'\necho 'about to be killed'\n" +
                std::string("if [ \"$PPID\" = ") + std::to_string(getpid()) +
                " ]; then victim=$$; else victim=$PPID; fi\n" + "kill -s " + signal_name +
                " \"$victim\"\nexit 0\n");
    const Outcome outcome = Rebuild(project_);
    EXPECT_FALSE(outcome.ok) << signal_name;
    EXPECT_EQ(outcome.output, Configuring() + Compiling(0) + Compiling(10) + kCleared + kDumpHead +
                                  Piece("[ 10%] Building CXX object a.o\n") +
                                  Piece("about to be killed\n") + kDashes)
        << signal_name;
  }
}

TEST_F(CallRebuildTest, ShellThatCannotBeWaitedForIsAFailure) {
  // With SIGCHLD ignored the shell is reaped by the kernel, so pclose fails.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved = {};
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
  WriteScript("echo built\nexit 0\n");
  const Outcome outcome = Rebuild(project_);
  sigaction(SIGCHLD, &saved, nullptr);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.output, Configuring() + kCleared + kDumpHead + Piece("built\n") + kDashes);
}

// Names whose text a shell would act on if it were not quoted.
std::vector<std::string> HostileNames() {
  return {"it's",
          "two  words",
          "$(touch pwned)",
          "`touch pwned`",
          "x'; touch pwned; '",
          "line\nbreak",
          "-x",
          "-",
          "--",
          "$HOME *",
          "back\\slash\""};
}

// Whether `dir` holds, anywhere below it, an entry named "pwned".
bool HoldsPwned(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename() == "pwned") return true;
  }
  return false;
}

TEST(CallRebuildPathTest, HostileBuildDirectoriesReachBashLiterally) {
  TempDir temp;
  ScopedCurrentDir in_temp(temp.path());
  for (const std::string& name : HostileNames()) {
    // Absolute and relative to the working directory.
    for (const fs::path& project : {temp / "abs" / name, fs::path(name)}) {
      WriteFile(project / "build" / "rebuild.sh", "pwd -P > ran_in\n");
      const Outcome outcome = Rebuild(project);
      EXPECT_TRUE(outcome.ok) << project;
      EXPECT_EQ(outcome.output, Configuring() + kCleared) << project;
      const fs::path ran_in = project.is_absolute() ? project / "build" / "ran_in"
                                                    : temp / project / "build" / "ran_in";
      ASSERT_TRUE(fs::exists(ran_in)) << project;
      EXPECT_EQ(ReadFile(ran_in), fs::canonical(ran_in.parent_path()).string() + "\n") << project;
    }
  }
  EXPECT_FALSE(HoldsPwned(temp.path()));
}

TEST(CallRebuildPathTest, RelativeBuildDirectoryIsNotLookedUpInCdpath) {
  TempDir temp;
  ScopedCurrentDir in_temp(temp / "");
  WriteFile(temp / "proj" / "build" / "rebuild.sh", "touch ran\n");
  WriteFile(temp / "decoy" / "proj" / "build" / "rebuild.sh", "touch ran\nexit 1\n");
  ScopedEnv cdpath("CDPATH", (temp / "decoy").string());
  const Outcome outcome = Rebuild("proj");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.output, Configuring() + kCleared);
  EXPECT_TRUE(fs::exists(temp / "proj" / "build" / "ran"));
  EXPECT_FALSE(fs::exists(temp / "decoy" / "proj" / "build" / "ran"));
}

// A real CMake project built with Unix Makefiles: its genuine progress lines
// drive the status line.
TEST(CallRebuildCMakeTest, BuildsRealProjectWithMakefileProgress) {
  TempDir temp;
  const fs::path project = temp / "dependent";
  fs::copy(fs::path(FANRIG_TESTDATA_DIR) / "cmake_dependent", project, fs::copy_options::recursive);
  const Outcome outcome = Rebuild(project);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.output, Configuring() + Compiling(0) + Compiling(33) + Compiling(66) +
                                Linking() + Linking(100) + kCleared);
  EXPECT_TRUE(fs::is_regular_file(project / "build" / "greeter"));
}

}  // namespace
