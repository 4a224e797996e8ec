// The real fanrig binary handling several dependents at once (-j N): standard
// output in name order and byte for byte that of a run one after another once
// the status lines drawn in place are taken out, reasons that name their
// dependent, one project never rebuilt twice at a time, Ctrl-C and SIGTERM
// ending every build, and the live area in a real terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "file_replace.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace fanrig_e2e;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Standard output without the lines drawn in place: each text from a tab to
// the carriage return that ends it, and the blanks that wipe the build's line.
std::string WithoutLiveFrames(const std::string& out) {
  static const std::regex kFrame("\t[^\t\n\r]*\r| {53}\r");
  return std::regex_replace(out, kFrame, "");
}

// A rebuild script line that appends "<what> <nanoseconds>" to `file` (a
// path relative to the build directory).
std::string Stamp(const std::string& what, const std::string& file = "../times") {
  return "echo \"" + what + " $(date +%s%N)\" >> " + file + "\n";
}

// The time a dependent's rebuild wrote for `what` into its times file.
std::int64_t StampOf(const fs::path& times, const std::string& what) {
  for (const std::string& line : Lines(ReadFile(times))) {
    if (line.rfind(what + " ", 0) == 0) return std::stoll(line.substr(what.size() + 1));
  }
  ADD_FAILURE() << "no " << what << " in " << times;
  return 0;
}

class JobsTest : public FixtureCoreTest {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    WriteStandardCore();
  }

  // A project directory below the work directory with `script` as its
  // rebuild.sh (none when empty).
  fs::path Project(const std::string& dir, const std::string& script) {
    fs::path project = work_ / dir;
    fs::create_directories(project / "build");
    if (!script.empty()) WriteFile(project / "build/rebuild.sh", script);
    return project;
  }

  RunOutput Run(const std::string& arguments) {
    return RunFanrig(work_.path(), work_ / "stderr", arguments);
  }

  // The entries below the work directory that are temporary files of fanrig.
  std::vector<std::string> Temporaries() {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(work_.path(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (IsTemporaryName(it->path().filename().native())) found.push_back(it->path());
    }
    return found;
  }
};

TEST_F(JobsTest, OutputIsThatOfOneAfterAnotherWhateverOrderTheDependentsFinishIn) {
  // "a" starts first and finishes last; "c" fails its build and "e" has none.
  Project("a", Stamp("start") + "sleep 1.5\necho '[ 50%] Building CXX object a.o'\n" +
                   "echo '[100%] Linking CXX executable a'\n" + Stamp("end"));
  Project("b", Stamp("start") + "echo '[ 30%] Building CXX object b.o'\n" + Stamp("end"));
  Project("c", "echo 'c.cc:1:1: error: expected a declaration'\nexit 3\n");
  Project("d", "printf 'no newline at the end'\n");
  Project("e", "");
  WriteConfig({{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}, {"e", "e"}});

  const RunOutput one = Run("--exit-code");
  const std::vector<std::string> one_reasons = Lines(one.err);
  // Each reason as it happens, then the failures by name after the summary.
  ASSERT_EQ(one_reasons.size(), 4u) << one.err;
  EXPECT_NE(WithoutLiveFrames(one.out), one.out) << "the run one after another draws its lines";
  EXPECT_NE(one.out.find(Summary(5, 0, 3, 2)), std::string::npos) << one.out;

  for (const char* jobs : {"-j 1", "-j 2", "-j8", "--jobs=8"}) {
    SCOPED_TRACE(jobs);
    fs::remove(work_ / "a/times");
    fs::remove(work_ / "b/times");
    const RunOutput run = Run(std::string(jobs) + " --exit-code");
    EXPECT_EQ(run.exit_code, one.exit_code);
    EXPECT_EQ(WithoutLiveFrames(run.out), WithoutLiveFrames(one.out));
    if (std::string(jobs) == "-j 1") {
      EXPECT_EQ(run.out, one.out);
      EXPECT_EQ(run.err, one.err);
      continue;
    }
    // Not a terminal: no line is drawn in place.
    EXPECT_EQ(run.out, WithoutLiveFrames(run.out));
    // The reasons name their dependents.
    std::vector<std::string> reasons = Lines(run.err);
    std::sort(reasons.begin(), reasons.end());
    const std::string prefix = "fanrig: ";
    EXPECT_EQ(reasons, (std::vector<std::string>{
                           prefix + "c: " + one_reasons[0].substr(prefix.size()), one_reasons[2],
                           prefix + "e: " + one_reasons[1].substr(prefix.size()), one_reasons[3]}))
        << run.err;
    // "b" did not wait for the slow "a": its build was done first, although
    // its part of the output comes after that of "a".
    EXPECT_LT(StampOf(work_ / "b/times", "end"), StampOf(work_ / "a/times", "end"));
  }
}

TEST_F(JobsTest, OneProjectUnderSeveralNamesIsNeverRebuiltTwiceAtOnce) {
  const std::string script = Stamp("start") + "sleep 0.3\n" + Stamp("end");
  const fs::path shared = Project("shared", script);
  Project("other", script);
  fs::create_directory_symlink(shared, work_ / "link");
  // Links to directories that the run itself creates in the project: they
  // lead nowhere until "p1" has been handled, and then into the project.
  fs::create_directory_symlink(shared / "kavowsc", work_ / "headers-link");
  fs::create_directory_symlink(shared / "so", work_ / "libraries-link");
  // The same directory as written, with a trailing separator, through a link
  // and with a "." in it.
  WriteConfig({{"p1", "shared"},
               {"p2", (work_ / "shared/").native()},
               {"p3", "link"},
               {"p4", "./shared/../shared"},
               {"p5", "headers-link/.."},
               {"p6", (work_ / "libraries-link/..").native()},
               {"q", "other"}});
  // Every run starts from a project that the run has not yet filled.
  const auto empty_project = [&] {
    fs::remove_all(shared / "kavowsc");
    fs::remove_all(shared / "so");
    fs::remove(shared / "times");
  };

  empty_project();
  const RunOutput one = Run("");
  EXPECT_EQ(one.err, "");
  EXPECT_NE(one.out.find(Summary(7, 0, 7, 0)), std::string::npos) << one.out;
  for (const char* jobs : {"-j 8", "-j 3"}) {
    SCOPED_TRACE(jobs);
    empty_project();
    const RunOutput run = Run(jobs);
    EXPECT_EQ(run.exit_code, 0);
    // Nothing went wrong, and no name removed another's temporary files.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, WithoutLiveFrames(one.out));
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});

    // The six rebuilds of the one project follow each other: every start
    // comes after the end before it.
    const std::vector<std::string> stamps = Lines(ReadFile(shared / "times"));
    ASSERT_EQ(stamps.size(), 12u) << ReadFile(shared / "times");
    std::int64_t last = 0;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
      EXPECT_EQ(stamps[i].rfind(i % 2 == 0 ? "start " : "end ", 0), 0u) << stamps[i];
      const std::int64_t at = std::stoll(stamps[i].substr(stamps[i].find(' ') + 1));
      EXPECT_GE(at, last) << stamps[i];
      last = at;
    }
  }
}

// ---------------------------------------------------------------------------
// Stopping.

// A rebuild that records its process group and then waits long: once in the
// foreground, and once with a command in the background (which bash shields
// from SIGINT).
std::string LongBuild(bool background) {
  return std::string("ps -o pgid= -p $$ | tr -d ' ' > ../group\n") +
         (background ? "sleep 600 &\n" : "") + "touch ../started\nsleep 600\ntouch ../finished\n";
}

class JobsStopTest : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"a", "b", "c"}) Project(name, LongBuild(name[0] == 'b'));
    Project("d", "touch ../finished\n");
    WriteConfig({{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}});
  }

  bool AllStarted() {
    for (const char* name : {"a", "b", "c"}) {
      if (!fs::exists(work_ / name / "started") || !fs::exists(work_ / name / "group")) {
        return false;
      }
    }
    return true;
  }

  // Once fanrig has ended: no process of any build is left, none finished,
  // "d" was never started, and no temporary file is left anywhere.
  void ExpectEverythingEnded() {
    for (const char* name : {"a", "b", "c"}) {
      const pid_t group = std::stoi(ReadFile(work_ / name / "group"));
      EXPECT_TRUE(WaitFor([group] { return kill(-group, 0) == -1 && errno == ESRCH; }, 10))
          << name << ": a process of the build is left";
      EXPECT_FALSE(fs::exists(work_ / name / "finished")) << name;
    }
    EXPECT_FALSE(fs::exists(work_ / "d/finished"));
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  }
};

TEST_F(JobsStopTest, CtrlCInATerminalEndsEveryRunningBuild) {
  const std::string socket = "fanrig-jobs-" + std::to_string(getpid());
  const std::string tmux = "tmux -L " + socket + " -f /dev/null ";
  const fs::path status = work_ / "status";
  // The shell in the terminal outlives the Ctrl-C (a trap, unlike an
  // ignored signal, is not handed on to fanrig) to tell how fanrig ended.
  const std::string command = "trap true INT; cd " + Quoted(work_.path()) + " && " +
                              Quoted(kFixtureBinary) + " -j 3; echo $? > " + Quoted(status) +
                              "; sleep 600";
  ASSERT_EQ(testsupport::RunCommand(tmux + "new-session -d -s run -x 120 -y 40 bash -c " +
                                    QuoteForShell(command))
                .exit_code,
            0);
  ASSERT_TRUE(WaitFor([this] { return AllStarted(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the sleeps have begun
  testsupport::RunCommand(tmux + "send-keys -t run C-c");
  const bool ended = WaitFor([&] { return fs::exists(status) && !ReadFile(status).empty(); });
  testsupport::RunCommand(tmux + "kill-server");
  ASSERT_TRUE(ended) << "fanrig did not end on Ctrl-C";
  // Ended by SIGINT, as the shell reports it.
  EXPECT_EQ(ReadFile(status), "130\n");
  ExpectEverythingEnded();
}

TEST_F(JobsStopTest, SigtermToFanrigAloneEndsEveryRunningBuild) {
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const int fd = open((work_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    if (chdir(work_.path().c_str()) != 0) _exit(126);
    execl(kFixtureBinary.c_str(), "fanrig", "-j", "3", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(WaitFor([this] { return AllStarted(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(kill(child, SIGTERM), 0);  // fanrig only: the builds are not told
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  ExpectEverythingEnded();
  // Nothing of a block cut short is written, nor a summary.
  EXPECT_EQ(ReadFile(work_ / "stdout"), "");
}

// ---------------------------------------------------------------------------
// The live area in a real terminal.

class JobsLiveAreaTest : public JobsTest, public ::testing::WithParamInterface<int> {};

TEST_P(JobsLiveAreaTest, ShowsEveryRunningDependentFittedToTheWidthAndGoesAtTheEnd) {
  const int width = GetParam();
  const std::string long_name = "a-dependent-whose-name-alone-is-longer-than-forty-cells";
  const std::string script =
      "echo '[ 40%] Building CXX object x.o'\ntouch ../started\n"
      "while [ ! -e ../go ]; do sleep 0.05; done\n";
  Project("long", script);
  Project("short", script);
  WriteConfig({{long_name, "long"}, {"b", "short"}});

  const std::string socket = "fanrig-live-" + std::to_string(getpid());
  const std::string tmux = "tmux -L " + socket + " -f /dev/null ";
  const fs::path status = work_ / "status";
  const std::string command = "cd " + Quoted(work_.path()) + " && " + Quoted(kFixtureBinary) +
                              " -j 2; echo $? > " + Quoted(status) + "; sleep 600";
  ASSERT_EQ(testsupport::RunCommand(tmux + "new-session -d -s run -x " + std::to_string(width) +
                                    " -y 30 " + QuoteForShell(command))
                .exit_code,
            0);
  // -J joins lines that wrapped: a line too long for the terminal shows as one.
  const auto screen = [&] {
    return testsupport::RunCommand(tmux + "capture-pane -p -J -t run").output;
  };
  const auto live_lines = [&](const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(text)) {
      if (line.rfind(long_name.substr(0, 10), 0) == 0 || line.rfind("b  ", 0) == 0) {
        lines.push_back(line);
      }
    }
    return lines;
  };
  std::string shown;
  const bool drawn = WaitFor([&] {
    shown = screen();
    const std::vector<std::string> lines = live_lines(shown);
    return fs::exists(work_ / "long/started") && fs::exists(work_ / "short/started") &&
           lines.size() == 2 && lines[1].find("Compiling") != std::string::npos &&
           // Wide enough, the long name's line shows its build's phase too.
           (width < 120 || lines[0].find("Compiling") != std::string::npos);
  });
  EXPECT_TRUE(drawn) << shown;
  for (const std::string& line : live_lines(shown)) {
    EXPECT_LT(line.size(), static_cast<std::size_t>(width)) << line;
  }
  EXPECT_NE(shown.find("\nb  rebuilding  [2/3] Compiling"), std::string::npos) << shown;
  if (width >= 120) {
    // Room for everything: the whole name, the step and the bar.
    EXPECT_NE(shown.find(long_name + "  rebuilding  [2/3] Compiling [="), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("] 40%"), std::string::npos) << shown;
  }

  WriteFile(work_ / "long/go", "");
  WriteFile(work_ / "short/go", "");
  const bool ended = WaitFor([&] { return fs::exists(status) && !ReadFile(status).empty(); });
  shown = screen();
  testsupport::RunCommand(tmux + "kill-server");
  ASSERT_TRUE(ended) << shown;
  EXPECT_EQ(ReadFile(status), "0\n");
  // The live area is gone; the blocks and the summary stay.
  EXPECT_EQ(live_lines(shown), std::vector<std::string>{}) << shown;
  EXPECT_NE(shown.find("Statistics Summary"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Processing [b]"), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(Widths, JobsLiveAreaTest, ::testing::Values(40, 120));

}  // namespace
