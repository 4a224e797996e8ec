// The real fanrig binary on rebuilds that go wrong: the reason each failed
// rebuild gives on standard error, output that is huge, a build that is
// interrupted with Ctrl-C. Standard output is compared byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace fanrig_e2e;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kHeader = "#pragma once\n#define KAVO_CORE_VERSION \"3.0\"\n";
const std::string kLibrary(std::size_t{256} * 1024, 'L');

// ---------------------------------------------------------------------------
// Expected standard output.

// Everything a target prints before its rebuild's status lines (the fixture
// core has one header and one library).
std::string Deployed(const std::string& name) { return fanrig_e2e::Deployed(name, 1, 1); }

const std::string kSuccess = kRebuildSuccess + kDone;
const std::string kFailed = kRebuildFailed + kDone;

// The summary of a run whose every target was deployed.
std::string Summary(int rebuilt, int not_rebuilt) {
  return fanrig_e2e::Summary(rebuilt + not_rebuilt, 0, rebuilt, not_rebuilt);
}

// ---------------------------------------------------------------------------

class RebuildRunTest : public FixtureCoreTest {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    WriteFile(kCoreHeaders / "kavo.h", kHeader);
    WriteFile(kCoreLibraries / "libkavo.so", kLibrary);
  }

  // Projects named in the configuration in this order; each with the given
  // rebuild.sh unless the script is empty.
  void Configure(const std::vector<std::pair<std::string, std::string>>& projects) {
    std::string config = "[";
    for (const auto& [name, script] : projects) {
      if (config.size() > 1) config += ",";
      config += "{\"Program\": \"" + name + "\", \"Path\": \"" + (work_ / name).native() + "\"}";
      fs::create_directories(work_ / name);
      if (!script.empty()) WriteFile(work_ / name / "build/rebuild.sh", script);
    }
    WriteFile(kConfig, config + "]\n");
  }

  // Runs fanrig in the work directory; its standard output and error.
  RunOutput Run() { return RunFanrig(work_.path(), work_ / "stderr"); }

  // Whether `project` holds exactly the core's header and library.
  static void ExpectWholeDeployment(const fs::path& project) {
    EXPECT_EQ(ReadFile(project / "kavowsc/kavo.h"), kHeader) << project;
    EXPECT_EQ(ReadFile(project / "so/libkavo.so"), kLibrary) << project;
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(project / "so")) {
      names.insert(entry.path().filename());
    }
    EXPECT_EQ(names, std::set<std::string>{"libkavo.so"}) << project;
  }
};

TEST_F(RebuildRunTest, EachFailedRebuildSaysWhyOnStandardError) {
  // The script ends the shell that runs it with SIGKILL (bash's parent, or
  // bash itself when the shell handed its process over).
  const std::string killer =
      "echo going\n"
      "case \"$(cat /proc/$PPID/comm)\" in\n"
      "  sh|dash|bash) kill -KILL $PPID ;;\n"
      "  *) kill -KILL $$ ;;\n"
      "esac\n"
      "sleep 5\n";
  Configure({{"exited", "echo 'a.cpp:1: error: boom' >&2\nexit 2\n"},
             {"killed", killer},
             {"lastkilled", "echo compiling\nexec 2>/dev/null\nbash -c 'kill -KILL $$'\n"},
             {"nobuild", ""},
             {"notfile", ""},
             {"ok", "echo '[ 50%] Building CXX object a.o'\n"}});
  fs::create_directories(work_ / "notfile/build/rebuild.sh");

  const RunOutput result = Run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, Deployed("exited") + Configuring() + kStatusCleared +
                            Dump({"a.cpp:1: error: boom\n"}) + kFailed +  //
                            Deployed("killed") + Configuring() + kStatusCleared +
                            Dump({"going\n"}) + kFailed +  //
                            Deployed("lastkilled") + Configuring() + kStatusCleared +
                            Dump({"compiling\n"}) + kFailed +  //
                            Deployed("nobuild") + kFailed +    //
                            Deployed("notfile") + kFailed +    //
                            Deployed("ok") + Configuring() + Compiling(0) + Compiling(50) +
                            kStatusCleared + kSuccess + Summary(1, 5));
  const fs::path w = work_.path();
  EXPECT_EQ(result.err, "fanrig: " + (w / "exited/build/rebuild.sh").native() +
                            ": exited with status 2\n"
                            "fanrig: " +
                            (w / "killed/build/rebuild.sh").native() +
                            ": killed by signal SIGKILL\n"
                            "fanrig: " +
                            (w / "lastkilled/build/rebuild.sh").native() +
                            ": exited with status 137 (the script was killed by SIGKILL)\n"
                            "fanrig: " +
                            (w / "nobuild/build").native() +
                            ": no rebuild.sh\n"
                            "fanrig: " +
                            (w / "notfile/build/rebuild.sh").native() +
                            ": not a regular file\n"
                            // After the summary, each failure by its dependent's name.
                            "fanrig: exited: rebuild failed: exited with status 2\n"
                            "fanrig: killed: rebuild failed: killed by signal SIGKILL\n"
                            "fanrig: lastkilled: rebuild failed: exited with status 137 (the "
                            "script was killed by SIGKILL)\n"
                            "fanrig: nobuild: rebuild failed: " +
                            (w / "nobuild/build").native() +
                            ": no rebuild.sh\n"
                            "fanrig: notfile: rebuild failed: " +
                            (w / "notfile/build/rebuild.sh").native() + ": not a regular file\n");
}

// A real CMake project built with Ninja: its "[N/M]" step counts move the bar
// as N * 100 / M.
TEST_F(RebuildRunTest, NinjaBuildMovesTheBarByItsStepCounts) {
  Configure({{"ninja", ""}});
  const fs::path project = work_ / "ninja";
  fs::copy(fs::path(FANRIG_TESTDATA_DIR) / "cmake_dependent", project,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  WriteFile(project / "build/rebuild.sh", "set -e\ncmake -S .. -B . -G Ninja\nninja\n");
  const RunOutput result = Run();
  EXPECT_EQ(result.exit_code, 0);
  // Two compile steps and the link: [1/3], [2/3], [3/3].
  EXPECT_EQ(result.out, Deployed("ninja") + Configuring() + Compiling(0) + Compiling(33) +
                            Compiling(66) + Linking() + Linking() + kStatusCleared + kSuccess +
                            Summary(1, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_regular_file(project / "build/greeter"));
}

TEST_F(RebuildRunTest, GibibyteOfOutputIsReadToTheEnd) {
  // Just over 1 GiB of 71-byte progress lines, then the link: the last line
  // is drawn after all the others were read.
  Configure({{"big",
              "yes '[ 50%] Building CXX object CMakeFiles/big.dir/a_long_source_name.cpp.o' |"
              " head -n 15123125\n"
              "echo '[100%] Linking CXX executable big'\n"
              "touch finished\n"}});
  const RunOutput result = Run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, Deployed("big") + Configuring() + Compiling(0) + Compiling(50) + Linking() +
                            Linking() + kStatusCleared + kSuccess + Summary(1, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::exists(work_ / "big/build/finished"));
}

// The names of the processes in process group `group` ("sleep", "bash"...).
std::multiset<std::string> GroupProcesses(pid_t group) {
  std::multiset<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    if (entry.path().filename().native().find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // /proc/<pid>/stat: pid (name) state ppid pgrp ...; the name may hold
    // spaces and parentheses, so read from its last ")".
    std::string stat;
    try {
      stat = ReadFile(entry.path() / "stat");
    } catch (...) {
      continue;  // the process ended meanwhile
    }
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    // The kernel writes these fields, always in range.
    // NOLINTNEXTLINE(cert-err34-c)
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z') names.insert(stat.substr(open + 1, close - open - 1));
  }
  return names;
}

// The processes left in `group` once they have had a while to finish ending.
std::multiset<std::string> Survivors(pid_t group) {
  for (int i = 0; i < 500; ++i) {
    if (kill(-group, 0) == -1 && errno == ESRCH) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return GroupProcesses(group);
}

TEST_F(RebuildRunTest, CtrlCEndsFanrigAndTheBuildAndLeavesWholeFiles) {
  // "a" is deployed and then interrupted in its build; "b" is never reached.
  Configure({{"a",
              "echo '[ 10%] Building CXX object a.o'\n"
              "printf 'partial line'\n"
              "touch started\n"
              "sleep 600\n"
              "touch not_interrupted\n"},
             {"b", "touch rebuilt\n"}});

  const fs::path out = work_ / "stdout";
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // A process group of its own, as a shell gives a foreground job, so that
    // the whole group gets SIGINT as from the terminal.
    setpgid(0, 0);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    if (chdir(work_.path().c_str()) != 0) _exit(126);
    execl(kFixtureBinary.c_str(), "fanrig", static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(child, child);  // either side may set it first
  // Ctrl-C comes once the build runs its long step (the sleep has replaced
  // the process bash started for it), as when a user interrupts a long
  // compile. A signal that lands while bash is still starting a step meets
  // bash's own signal handling in that process, which is not fanrig's concern.
  while (!fs::exists(work_ / "a/build/started") || GroupProcesses(child).count("sleep") == 0) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "fanrig ended before the build started";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(kill(-child, SIGINT), 0);

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(Survivors(child), std::multiset<std::string>{});

  EXPECT_EQ(ReadFile(out), Deployed("a") + Configuring() + Compiling(0) + Compiling(10));
  ExpectWholeDeployment(work_ / "a");
  EXPECT_FALSE(fs::exists(work_ / "a/build/not_interrupted"));
  EXPECT_FALSE(fs::exists(work_ / "b/kavowsc"));
  EXPECT_FALSE(fs::exists(work_ / "b/so"));
  EXPECT_FALSE(fs::exists(work_ / "b/build/rebuilt"));
}

}  // namespace
