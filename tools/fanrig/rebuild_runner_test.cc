/*
 * Tests CallRebuild end to end by writing real bash scripts into a temporary project's build
 * directory, running them with standard output captured, and comparing the captured bytes with
 * what the display and the failure dump draw. Expected output is assembled from helpers: Status
 * renders one status line through the real DisplayBuildStatus, kCleared ends each run's status
 * output, and kDumpHead, Piece and kDashes rebuild a dump. The cases cover missing or odd scripts,
 * exit statuses and signals, how progress lines move phase and percentage, dumps of long, binary
 * or coloured output, shells that close or leave their pipe, unusual paths and a real CMake build.
 */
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
#include "testsupport/scoped_env.h"
#include "testsupport/stdout_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::StdoutCapture;
using testsupport::TempDir;
using testsupport::WriteFile;

// What DisplayBuildStatus draws for that state.
std::string Status(BuildPhase phase, int value) {
  // Rendering through the real display, rather than writing its bytes here, keeps every
  // expectation in step with how a status line is drawn.
  StdoutCapture capture;
  DisplayBuildStatus(phase, value);
  return capture.Finish();
}

// A phase change is drawn first with value 0 and a new percentage is drawn after it, so "[100%]
// Linking CXX executable app" is expected as Linking() followed by Linking(100).
std::string Configuring(int value = 0) { return Status(BuildPhase::Configuring, value); }
std::string Compiling(int value) { return Status(BuildPhase::Compiling, value); }
std::string Linking(int value = 0) { return Status(BuildPhase::Linking, value); }

// The status line wiped when a run ends: spaces over it and a carriage return. Every run that gets
// past the script check ends its status output with this, before any dump.
const std::string kCleared = std::string(53, ' ') + "\r";
// Each dump opens with kDumpHead and closes with kDashes, so a failed build that printed nothing
// is expected as kDumpHead + kDashes.
const std::string kDashes = "\033[31m\t----------------------------------------\033[0m\n";
const std::string kDumpHead =
    "\033[31m\t[ERROR] Rebuild Failed! Dump Log Below:\033[0m\n" + kDashes;

// One log chunk as the failure dump writes it.
std::string Piece(const std::string& chunk) { return "\t\033[31m  " + chunk + "\033[0m"; }

// What one run produced: the return value, everything written to standard output, and the reason
// left in err.
struct Outcome {
  bool ok;
  std::string output;
  std::string err;
};

// Runs with default options: no process group of its own and no RebuildEnd to fill.
Outcome Rebuild(const fs::path& project) {
  StdoutCapture capture;
  std::string err;
  const bool ok = CallRebuild(project, &err);
  return {ok, capture.Finish(), err};
}

// Runs the test body in another working directory and goes back afterwards.
class ScopedCurrentDir {
 public:
  // The saved path is taken before changing directory so the destructor can go back; the working
  // directory is process-wide, so relative paths everywhere resolve against it while this lives.
  explicit ScopedCurrentDir(const fs::path& dir) : saved_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~ScopedCurrentDir() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// Each test gets a fresh temporary tree with the project inside it; scripts are written straight
// into project_/build.
class CallRebuildTest : public ::testing::Test {
 protected:
  fs::path BuildDir() const { return project_ / "build"; }
  void WriteScript(const std::string& body) { WriteFile(BuildDir() / "rebuild.sh", body); }
  // A script that prints exactly `output` and exits with `code`.
  void WriteScriptPrinting(const std::string& output, int code) {
    // Writing the bytes to a file and cat-ing it keeps them exact (NUL bytes, no final newline,
    // escape sequences) with no shell quoting in the way.
    WriteFile(BuildDir() / "out.txt", output);
    WriteScript("cat out.txt\nexit " + std::to_string(code) + "\n");
  }

  // temp_ must stay declared before project_: members are initialised in declaration order and
  // project_ is built from temp_.
  TempDir temp_;
  fs::path project_ = temp_ / "project";
};

TEST_F(CallRebuildTest, WithoutARegularScriptReturnsFalseAndPrintsNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setup;
    // Chooses which of the two reasons err must hold.
    bool missing;  // else: not a regular file
  };
  const Case cases[] = {
      {"no project directory", [](const fs::path&) {}, true},
      {"no build directory", [](const fs::path& p) { fs::create_directories(p); }, true},
      {"build is a file", [](const fs::path& p) { WriteFile(p / "build", ""); }, true},
      {"no script", [](const fs::path& p) { fs::create_directories(p / "build"); }, true},
      {"script is a directory",
       [](const fs::path& p) {
         // A directory sits where the script should be, holding a script that would leave "ran"
         // behind if anything inside were run.
         WriteFile(p / "build" / "rebuild.sh" / "rebuild.sh", "touch ../../ran\n");
       },
       false},
      {"script is a dangling link",
       [](const fs::path& p) {
         fs::create_directories(p / "build");
         // The link's target never exists, so the script is reported as missing rather than as not
         // a regular file.
         fs::create_symlink(p / "missing.sh", p / "build" / "rebuild.sh");
       },
       true},
  };
  for (const Case& c : cases) {
    // Each case gets its own tree so one setup cannot leave files behind for the next.
    TempDir temp;
    const fs::path project = temp / "project";
    c.setup(project);
    const Outcome outcome = Rebuild(project);
    EXPECT_FALSE(outcome.ok) << c.name;
    EXPECT_EQ(outcome.output, "") << c.name;
    EXPECT_EQ(outcome.err, c.missing
                               ? (project / "build").string() + ": no rebuild.sh"
                               : (project / "build/rebuild.sh").string() + ": not a regular file")
        << c.name;
    // No case may run anything at all.
    EXPECT_FALSE(fs::exists(project / "ran")) << c.name;
  }
}

TEST_F(CallRebuildTest, ScriptBehindAnUnsearchableDirectoryCountsAsMissing) {
  WriteScript("exit 0\n");
  // Only the owner may enter build, so the user the lambda runs as cannot look up the script and
  // the check fails with a system error instead of not found.
  fs::permissions(BuildDir(), fs::perms::owner_all);
  const fs::path project = project_;
  // The lambda folds every check into its result, 0 only when all of them hold, and the test
  // checks that single value.
  const int result = testsupport::RunAsNobody([&project] {
    StdoutCapture capture;
    std::string err;
    const bool ok = CallRebuild(project, &err);
    const std::string reason =
        (project / "build/rebuild.sh").string() + ": cannot examine: Permission denied";
    return !ok && capture.Finish().empty() && err == reason ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
}

TEST_F(CallRebuildTest, RunsScriptWithoutExecutePermissionOrThroughALink) {
  const fs::perms read_write = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read;
  // Direct file.
  WriteScript("pwd -P > ran_in\n");
  // The script has no execute bit; the runner hands it to bash, so it still runs.
  fs::permissions(BuildDir() / "rebuild.sh", read_write);
  Outcome outcome = Rebuild(project_);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.output, Configuring() + kCleared);
  // pwd -P prints the resolved directory the script ran in, which must be the build directory.
  EXPECT_EQ(ReadFile(BuildDir() / "ran_in"), fs::canonical(BuildDir()).string() + "\n");

  // A link to a file elsewhere; it still runs in the build directory.
  fs::remove(BuildDir() / "ran_in");
  fs::remove(BuildDir() / "rebuild.sh");
  WriteFile(temp_ / "scripts" / "real.sh", "pwd -P > ran_in\n");
  fs::permissions(temp_ / "scripts" / "real.sh", read_write);
  // The link's target lives in another directory; the script must still run in the project's build
  // directory.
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
  // A successful run prints only the status drawn before and the wipe; the script's output never
  // reaches the console.
  EXPECT_EQ(outcome.output, Configuring() + kCleared);

  // A status above 128 that is 128 + a signal's number names the signal.
  struct Case {
    int code;
    std::string reason;
  };
  const Case cases[] = {
      {1, "exited with status 1"},
      {128, "exited with status 128"},
      {129, "exited with status 129 (the script was killed by SIGHUP)"},
      {137, "exited with status 137 (the script was killed by SIGKILL)"},
      {143, "exited with status 143 (the script was killed by SIGTERM)"},
      {159, "exited with status 159 (the script was killed by SIGSYS)"},
      {170, "exited with status 170"},  // a real-time signal has no name
      {255, "exited with status 255"},
  };
  for (const Case& c : cases) {
    WriteScript("exit " + std::to_string(c.code) + "\n");
    outcome = Rebuild(project_);
    EXPECT_FALSE(outcome.ok);
    // A failed run with no output still dumps an empty log, and err names the script's path.
    EXPECT_EQ(outcome.output, Configuring() + kCleared + kDumpHead + kDashes);
    EXPECT_EQ(outcome.err, (BuildDir() / "rebuild.sh").string() + ": " + c.reason);
  }
}

// Each case prints lines from a script that exits 0 and checks exactly which status lines are
// drawn. Repeating a percentage draws nothing, lines such as "Built target" or other languages'
// markers leave the phase alone, and step counts "[k/n]" at the start of a line become k*100/n
// with integer division, so [1/3] and [2/6] both give 33 and draw only once.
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
      {"step counts at the start of a line",
       "[1/4] Building CXX object a.o\n[2/4] Building CXX object b.o\n"
       "[3/4] Linking CXX executable app\n[4/4] Linking CXX executable tool\n",
       Compiling(0) + Compiling(25) + Compiling(50) + Linking() + Linking(75) + Linking(100)},
      {"step counts in the same percentage, and not at the start",
       "[1/3] one\n[2/6] two\n  [3/3] three\n[0/2] four\n", Configuring(33) + Configuring(0)},
      {"a written percentage comes first", "[1/2] 80% of a.o\n[1/2] b.o\n",
       Configuring(1) + Configuring(50)},
  };
  for (const Case& c : cases) {
    WriteScriptPrinting(c.output, 0);
    const Outcome outcome = Rebuild(project_);
    EXPECT_TRUE(outcome.ok) << c.name;
    // Every run begins with Configuring() drawn before any output arrives and ends with kCleared.
    EXPECT_EQ(outcome.output, Configuring() + c.draws + kCleared) << c.name;
  }
}

TEST_F(CallRebuildTest, StatusLineShowsWhileTheBuildRuns) {
  // The build goes on only once this process's standard output (the capture
  // file) shows the line its output called for.
  const std::string shown = "/proc/" + std::to_string(getpid()) + "/fd/1";
  // If the runner held the status line back until the build ended, the loop would give up after
  // 300 tries of 0.1 s, about 30 seconds, and exit 1.
  WriteScript(
      "echo '[ 40%] Building CXX object a.o'\n"
      "for i in $(seq 300); do\n"
      "  grep -q '40%' " +
      shown +
      " && exit 0\n"
      "  sleep 0.1\n"
      "done\n"
      "echo 'the line was not shown'\n"
      "exit 1\n");
  const Outcome outcome = Rebuild(project_);
  EXPECT_TRUE(outcome.ok) << outcome.output;
  EXPECT_EQ(outcome.output, Configuring() + Compiling(0) + Compiling(40) + kCleared);
}

TEST_F(CallRebuildTest, FailureDumpsEveryChunkFromTheStart) {
  std::string long_line;
  for (int i = 0; i < 600; ++i) long_line += static_cast<char>('0' + i % 10);
  // The length 13 keeps the embedded NUL; built from the literal alone the string would stop at
  // it.
  const std::string output = "[ 10%] Building CXX object a.o\n" + long_line + "\n" +
                             std::string("before\0after\n", 13) + "error: boom\n" +
                             "no newline at the end";
  WriteFile(BuildDir() / "out.txt", output);
  // Standard error goes to the same log; its line is dumped first because echo runs before cat.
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
  // Real escape sequences and written-out forms "\e[...m" and "\033[...m" (a backslash in the
  // text) are dropped; "\033[12 " has no final letter and stays, while "\033[m" is dropped.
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
    EXPECT_EQ(outcome.err,
              (BuildDir() / "rebuild.sh").string() + ": killed by signal SIG" + signal_name);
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
  // Restored straight after the call and before any check, so later tests in this process wait for
  // their children as usual.
  sigaction(SIGCHLD, &saved, nullptr);
  EXPECT_FALSE(outcome.ok);
  // The script exits 0, but without a status to read the run counts as failed and the log is
  // dumped.
  EXPECT_EQ(outcome.output, Configuring() + kCleared + kDumpHead + Piece("built\n") + kDashes);
  EXPECT_EQ(outcome.err, (BuildDir() / "rebuild.sh").string() +
                             ": cannot wait for the shell: No child processes");
}

// The rebuild's faults: output that never ends a line or is binary, a shell
// that closes its output early or leaves a child holding the pipe. The call
// ends when the shell ends, with everything that was printed until then.
TEST_F(CallRebuildTest, UnfinishedAndBinaryOutputReachesTheDump) {
  // The last line is unfinished while the build pauses and when it ends.
  WriteScript(
      "printf '[ 20%%] Building CXX object a.o'\nsleep 0.2\nprintf ' still going'\nexit 1\n");
  Outcome outcome = Rebuild(project_);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.output, Configuring() + Compiling(0) + Compiling(20) + kCleared + kDumpHead +
                                Piece("[ 20%] Building CXX object a.o still going") + kDashes);

  // Binary bytes with a NUL and no newline at all: the NUL ends the text of the
  // first 511-byte chunk; the rest arrives as the last chunk.
  const std::string half(300, 'y');
  // Trace: the first 511 bytes are 300 'y', the NUL and 210 'y', dumped as 300 'y'; the rest is 90
  // 'y', 0x01, 0xff, an escape sequence and 'z', dumped without the sequence.
  WriteScriptPrinting(half + std::string(1, '\0') + half + "\x01\xff\033[1mz", 1);
  outcome = Rebuild(project_);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.output, Configuring() + kCleared + kDumpHead + Piece(half) +
                                Piece(std::string(90, 'y') + "\x01\xffz") + kDashes);
}

TEST_F(CallRebuildTest, ShellThatClosesItsOutputIsWaitedFor) {
  WriteScript(
      "echo '[ 30%] Building CXX object a.o'\nexec >&- 2>&-\nsleep 0.3\ntouch finished\nexit 4\n");
  const Outcome outcome = Rebuild(project_);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.err, (BuildDir() / "rebuild.sh").string() + ": exited with status 4");
  EXPECT_TRUE(fs::exists(BuildDir() / "finished"));
  EXPECT_EQ(outcome.output, Configuring() + Compiling(0) + Compiling(30) + kCleared + kDumpHead +
                                Piece("[ 30%] Building CXX object a.o\n") + kDashes);
}

TEST_F(CallRebuildTest, BackgroundChildHoldingThePipeDoesNotHoldTheCall) {
  // The child prints, then sleeps with the pipe as its output; the script ends
  // once the child has printed.
  WriteScript(
      "( echo 'from the background'; touch child.ready; exec sleep 600 ) &\n"
      "echo $! > child.pid\n"
      "while [ ! -e child.ready ]; do sleep 0.01; done\n"
      "echo '[100%] Linking CXX executable app'\n"
      "exit 0\n");
  Outcome outcome = Rebuild(project_);
  const pid_t child = std::stoi(ReadFile(BuildDir() / "child.pid"));
  // Returned while the child still runs.
  EXPECT_EQ(kill(child, 0), 0);
  // Killed here so the sleeping child does not outlive the test.
  kill(child, SIGKILL);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.output, Configuring() + Linking() + Linking(100) + kCleared);

  // The same build failing shows the child's line in its dump.
  fs::remove(BuildDir() / "child.ready");
  WriteScript(
      "( echo 'from the background'; touch child.ready; exec sleep 600 ) &\n"
      "echo $! > child.pid\n"
      "while [ ! -e child.ready ]; do sleep 0.01; done\n"
      "exit 3\n");
  outcome = Rebuild(project_);
  kill(std::stoi(ReadFile(BuildDir() / "child.pid")), SIGKILL);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.err, (BuildDir() / "rebuild.sh").string() + ": exited with status 3");
  EXPECT_EQ(outcome.output,
            Configuring() + kCleared + kDumpHead + Piece("from the background\n") + kDashes);

  // A child that never stops printing: the call takes what the pipe held when
  // the shell ended, and no more.
  WriteScript("yes 'background noise' &\necho $! > child.pid\nsleep 0.2\nexit 0\n");
  outcome = Rebuild(project_);
  kill(std::stoi(ReadFile(BuildDir() / "child.pid")), SIGKILL);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.output, Configuring() + kCleared);
}

// Names whose text a shell would act on if it were not quoted.
std::vector<std::string> HostileNames() {
  // Quotes, spaces, command substitutions, a newline, leading dashes and variables: text a shell
  // would split, expand or run if it met it unquoted.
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
  // Walks the whole tree, so a file made in any directory a script or shell ran in is found.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename() == "pwned") return true;
  }
  return false;
}

TEST(CallRebuildPathTest, HostileBuildDirectoriesReachBashLiterally) {
  TempDir temp;
  // Relative project names below resolve against the temporary directory.
  ScopedCurrentDir in_temp(temp.path());
  for (const std::string& name : HostileNames()) {
    // Absolute and relative to the working directory.
    for (const fs::path& project : {temp / "abs" / name, fs::path(name)}) {
      WriteFile(project / "build" / "rebuild.sh", "pwd -P > ran_in\n");
      const Outcome outcome = Rebuild(project);
      EXPECT_TRUE(outcome.ok) << project;
      EXPECT_EQ(outcome.output, Configuring() + kCleared) << project;
      // A relative project lies under the working directory set above.
      const fs::path ran_in = project.is_absolute() ? project / "build" / "ran_in"
                                                    : temp / project / "build" / "ran_in";
      ASSERT_TRUE(fs::exists(ran_in)) << project;
      EXPECT_EQ(ReadFile(ran_in), fs::canonical(ran_in.parent_path()).string() + "\n") << project;
    }
  }
  // No name anywhere made the shell run its text.
  EXPECT_FALSE(HoldsPwned(temp.path()));
}

TEST(CallRebuildPathTest, RelativeBuildDirectoryIsNotLookedUpInCdpath) {
  TempDir temp;
  ScopedCurrentDir in_temp(temp / "");
  WriteFile(temp / "proj" / "build" / "rebuild.sh", "touch ran\n");
  WriteFile(temp / "decoy" / "proj" / "build" / "rebuild.sh", "touch ran\nexit 1\n");
  // bash's cd searches CDPATH for a relative name such as "proj" before the current directory, so
  // the decoy's failing script would run if the build directory reached cd unqualified.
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
  // FANRIG_TESTDATA_DIR is given at compile time; copying the project keeps the source tree free
  // of build output.
  fs::copy(fs::path(FANRIG_TESTDATA_DIR) / "cmake_dependent", project, fs::copy_options::recursive);
  const Outcome outcome = Rebuild(project);
  EXPECT_TRUE(outcome.ok);
  // The status sequence is driven by the progress lines real Makefiles print, and the built
  // executable shows the script really ran.
  EXPECT_EQ(outcome.output, Configuring() + Compiling(0) + Compiling(33) + Compiling(66) +
                                Linking() + Linking(100) + kCleared);
  EXPECT_TRUE(fs::is_regular_file(project / "build" / "greeter"));
}

}  // namespace
