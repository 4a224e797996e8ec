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

#include "progress_text_test_util.h"
#include "shell_quote.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

const fs::path kFixtureBinary = FANRIG_FIXTURE_BINARY;
const fs::path kCoreRoot = FANRIG_FIXTURE_CORE_ROOT;
const fs::path kCoreBuild = kCoreRoot / "build";

const std::string kHeader = "#pragma once\n#define KAVO_CORE_VERSION \"3.0\"\n";
const std::string kLibrary(256 * 1024, 'L');

std::string Quoted(const fs::path& path) { return QuoteForShell(path.native()); }

// ---------------------------------------------------------------------------
// Expected standard output.

std::string ProgressBar(int total) {
  std::string bar;
  for (int done = 0; done <= total; ++done) {
    bar += "\t[" + fanrig_testing::BarCells(30, 30 * done / total) + "] " +
           std::to_string((200 * done / total + 1) / 2) + "%\r" + (done == total ? "\n" : "");
  }
  return bar;
}

// Everything a target prints before its rebuild's status lines (the fixture
// core has one header and one library).
std::string Deployed(const std::string& name) {
  return "Processing [\033[35m" + name + "\033[0m]\n" + "\tHeader Directory Cleared.\n" +
         ProgressBar(1) + "\tHeader Copy Finished.\n" + ProgressBar(1) +
         "\tSO Library Copy Finished.\n" + "\tTrigger Auto Rebuild...\n";
}

const std::string kConfiguring = "\t\033[33m[1/3] Configuring\033[0m" + std::string(21, ' ') + "\r";
std::string Compiling(int percent) {
  return "\t\033[33m[2/3] Compiling  \033[0m [" + fanrig_testing::BarCells(20, percent / 5) + "] " +
         std::to_string(percent) + "%\r";
}
const std::string kLinking = "\t\033[33m[3/3] Linking    \033[0m" + std::string(21, ' ') + "\r";
const std::string kCleared = std::string(53, ' ') + "\r";
const std::string kSuccess = "\t\033[32mRebuild Success.\033[0m\nDone.\n\n";
const std::string kFailed = "\t\033[31mRebuild Failed.\033[0m\nDone.\n\n";

std::string Dump(const std::vector<std::string>& chunks) {
  const std::string dashes = "\033[31m\t" + std::string(40, '-') + "\033[0m\n";
  std::string dump = "\033[31m\t[ERROR] Rebuild Failed! Dump Log Below:\033[0m\n" + dashes;
  for (const std::string& chunk : chunks) dump += "\t\033[31m  " + chunk + "\033[0m";
  return dump + dashes;
}

std::string Summary(int rebuilt, int not_rebuilt) {
  return "\033[36m==================== Statistics Summary ====================\033[0m\n"
         "Deployment (Clear+Headers+SO): \033[32m" +
         std::to_string(rebuilt + not_rebuilt) +
         " Success\033[0m | \033[31m0 Failure\033[0m\n"
         "Compilation (CallRebuild):     \033[32m" +
         std::to_string(rebuilt) + " Success\033[0m | \033[31m" + std::to_string(not_rebuilt) +
         " Failure\033[0m\n"
         "\033[36m============================================================\033[0m\n";
}

// ---------------------------------------------------------------------------

struct RunResult {
  int exit_code;
  std::string out;
  std::string err;
};

class RebuildRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(kCoreRoot, ec);
    ASSERT_FALSE(ec) << ec.message();
    WriteFile(kCoreBuild / "kavowsc/kavo.h", kHeader);
    WriteFile(kCoreBuild / "so/libkavo.so", kLibrary);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(kCoreRoot, ec);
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
    WriteFile(kCoreBuild / "core_distribute.json", config + "]\n");
  }

  // Runs fanrig in the work directory; its standard output and error.
  RunResult Run() {
    const fs::path out = work_ / "stdout", err = work_ / "stderr";
    const testsupport::CommandResult result =
        testsupport::RunCommand("cd " + Quoted(work_.path()) + " && " + Quoted(kFixtureBinary) +
                                " >" + Quoted(out) + " 2>" + Quoted(err));
    return {result.exit_code, ReadFile(out), ReadFile(err)};
  }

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

  testsupport::TempDir work_;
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
             {"nobuild", ""},
             {"notfile", ""},
             {"ok", "echo '[ 50%] Building CXX object a.o'\n"}});
  fs::create_directories(work_ / "notfile/build/rebuild.sh");

  const RunResult result = Run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, Deployed("exited") + kConfiguring + kCleared +
                            Dump({"a.cpp:1: error: boom\n"}) + kFailed +  //
                            Deployed("killed") + kConfiguring + kCleared + Dump({"going\n"}) +
                            kFailed +                        //
                            Deployed("nobuild") + kFailed +  //
                            Deployed("notfile") + kFailed +  //
                            Deployed("ok") + kConfiguring + Compiling(0) + Compiling(50) +
                            kCleared + kSuccess + Summary(1, 4));
  const fs::path w = work_.path();
  EXPECT_EQ(result.err, "fanrig: " + (w / "exited/build/rebuild.sh").native() +
                            ": exited with status 2\n"
                            "fanrig: " +
                            (w / "killed/build/rebuild.sh").native() +
                            ": killed by signal SIGKILL\n"
                            "fanrig: " +
                            (w / "nobuild/build").native() +
                            ": no rebuild.sh\n"
                            "fanrig: " +
                            (w / "notfile/build/rebuild.sh").native() + ": not a regular file\n");
}

TEST_F(RebuildRunTest, GibibyteOfOutputIsReadToTheEnd) {
  // Just over 1 GiB of 71-byte progress lines, then the link: the last line
  // is drawn after all the others were read.
  Configure({{"big",
              "yes '[ 50%] Building CXX object CMakeFiles/big.dir/a_long_source_name.cpp.o' |"
              " head -n 15123125\n"
              "echo '[100%] Linking CXX executable big'\n"
              "touch finished\n"}});
  const RunResult result = Run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, Deployed("big") + kConfiguring + Compiling(0) + Compiling(50) + kLinking +
                            kLinking + kCleared + kSuccess + Summary(1, 0));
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

  EXPECT_EQ(ReadFile(out), Deployed("a") + kConfiguring + Compiling(0) + Compiling(10));
  ExpectWholeDeployment(work_ / "a");
  EXPECT_FALSE(fs::exists(work_ / "a/build/not_interrupted"));
  EXPECT_FALSE(fs::exists(work_ / "b/kavowsc"));
  EXPECT_FALSE(fs::exists(work_ / "b/so"));
  EXPECT_FALSE(fs::exists(work_ / "b/build/rebuilt"));
}

}  // namespace
