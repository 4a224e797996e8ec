// The real fanrig binary handling several dependents at once (-j N), on what
// it writes besides the blocks: nothing drawn in place into a pipe, Ctrl-C in
// a real terminal naming what was cut short, and the live area after the
// terminal is made narrower.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace fanrig_e2e;
using testsupport::ReadFile;
using testsupport::WriteFile;

class OutputJobsTest : public FixtureCoreTest {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    WriteStandardCore();
    tmux_ = "tmux -L fanrig-output-jobs-" + std::to_string(getpid()) + " -f /dev/null ";
  }
  void TearDown() override {
    testsupport::RunCommand(tmux_ + "kill-server 2>/dev/null");
    FixtureCoreTest::TearDown();
  }

  void Project(const std::string& name, const std::string& script) {
    WriteFile(work_ / name / "build/rebuild.sh", script);
  }
  void Configure(const std::vector<std::pair<std::string, std::string>>& targets) {
    std::vector<Target> list;
    list.reserve(targets.size());
    for (const auto& [name, dir] : targets) list.push_back({name, (work_ / dir).native()});
    WriteConfig(list);
  }
  // Starts `arguments` in a tmux terminal `width` columns wide; standard
  // error goes to err, and the exit status, once it ends, to status. The
  // shell runs `before` first.
  void StartInTerminal(const std::string& arguments, int width, const std::string& before = "") {
    const std::string command = "trap true INT; cd " + Quoted(work_.path()) + " && " + before +
                                Quoted(kFixtureBinary) + " " + arguments + " 2>" +
                                Quoted(work_ / "err") + "; echo $? > " + Quoted(work_ / "status") +
                                "; sleep 600";
    ASSERT_EQ(testsupport::RunCommand(tmux_ + "new-session -d -s run -x " + std::to_string(width) +
                                      " -y 30 bash -c " + QuoteForShell(command))
                  .exit_code,
              0);
  }
  bool Ended() {
    return WaitFor(
        [&] { return fs::exists(work_ / "status") && !ReadFile(work_ / "status").empty(); });
  }
  // The screen as it is, one row per line (rows that wrapped stay apart).
  std::string Screen() { return testsupport::RunCommand(tmux_ + "capture-pane -p -t run").output; }

  std::string tmux_;
};

TEST_F(OutputJobsTest, IntoAPipeNothingIsDrawnInPlace) {
  for (const char* name : {"a", "b", "c"}) {
    Project(name,
            "echo '[ 40%] Building CXX object x.o'\necho '[100%] Linking CXX executable x'\n");
  }
  Configure({{"a", "a"}, {"b", "b"}, {"c", "c"}});
  const RunOutput run = RunFanrig(work_.path(), work_ / "stderr", "-j 2 | cat");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
  std::string blocks;
  for (const char* name : {"a", "b", "c"}) {
    // A bar that reached its end leaves the newline that would have kept it.
    blocks += Processing(name) + kHeadersCleared + "\n" + kHeadersCopied + "\n" + kLibrariesCopied +
              kTrigger + kRebuildSuccess + kDone;
  }
  EXPECT_EQ(run.out, blocks + Summary(3, 0, 3, 0));
}

TEST_F(OutputJobsTest, CtrlCInATerminalSaysWhatWasStopped) {
  const std::string long_build = "touch ../started\nsleep 600\ntouch ../finished\n";
  Project("a", long_build);
  Project("b", long_build);
  Project("c", "touch ../finished\n");
  Configure({{"a", "a"}, {"b", "b"}, {"c", "c"}});
  StartInTerminal("-j 2", 100);
  ASSERT_TRUE(
      WaitFor([&] { return fs::exists(work_ / "a/started") && fs::exists(work_ / "b/started"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the sleeps have begun
  testsupport::RunCommand(tmux_ + "send-keys -t run C-c");
  ASSERT_TRUE(Ended()) << "fanrig did not end on Ctrl-C";
  EXPECT_EQ(ReadFile(work_ / "status"), "130\n");
  EXPECT_EQ(ReadFile(work_ / "err"),
            "fanrig: interrupted by SIGINT: rebuild stopped: a, b; not handled: c\n");
  for (const char* name : {"a", "b", "c"}) EXPECT_FALSE(fs::exists(work_ / name / "finished"));
}

TEST_F(OutputJobsTest, ANarrowedTerminalKeepsNoWrappedPiecesOfTheLiveArea) {
  const std::string script =
      "echo '[ 40%] Building CXX object x.o'\ntouch ../started\n"
      "while [ ! -e ../go ]; do sleep 0.05; done\n";
  const std::string long_name = "a-dependent-with-a-name-of-fifty-cells-or-so-here";
  Project("one", script);
  Project("two", script);
  Configure({{long_name, "one"}, {"b-also-quite-a-long-name-for-thirty", "two"}});
  // Lines above the area, as the parts of dependents already done would be:
  // the terminal keeps its cursor's row on a resize and pushes what the
  // rewrapped rows no longer leave room for into its history.
  StartInTerminal("-j 2", 80, "printf 'above 1\\nabove 2\\nabove 3\\n'; ");
  // Both lines drawn at 80 columns, each wider than 30.
  std::string shown;
  ASSERT_TRUE(WaitFor([&] {
    shown = Screen();
    return fs::exists(work_ / "one/started") && fs::exists(work_ / "two/started") &&
           shown.find("b-also-quite-a-long-name-for-thirty  rebuilding  [2/3] Compiling") !=
               std::string::npos;
  })) << shown;

  testsupport::RunCommand(tmux_ + "resize-window -t run -x 30 -y 30");
  // Once redrawn for 30 columns, the screen holds the two lines of the area
  // below what stood above it, and nothing else: no row left of the lines the
  // terminal rewrapped.
  std::vector<std::string> rows;
  const bool redrawn = WaitFor(
      [&] {
        shown = Screen();
        rows.clear();
        for (const std::string& row : Lines(shown)) {
          const bool above = row.starts_with("above ");
          if (!above && row.find_first_not_of(' ') != std::string::npos) rows.push_back(row);
        }
        // Until fanrig redraws, the screen may show what the terminal made of
        // the old lines.
        return rows.size() == 2 && rows[0].starts_with("a-dependent") &&
               rows[1].starts_with("b-also");
      },
      10);
  EXPECT_TRUE(redrawn) << shown;
  ASSERT_EQ(rows.size(), 2u) << shown;
  EXPECT_EQ(rows[0].rfind("a-dependent", 0), 0u) << shown;
  EXPECT_EQ(rows[1].rfind("b-also", 0), 0u) << shown;
  for (const std::string& row : rows) EXPECT_LT(row.size(), 30u) << row;

  WriteFile(work_ / "one/go", "");
  WriteFile(work_ / "two/go", "");
  ASSERT_TRUE(Ended()) << Screen();
  EXPECT_EQ(ReadFile(work_ / "status"), "0\n");
}

}  // namespace
