// The real fanrig binary in a real pseudo-terminal, a detached tmux session
// of a given width: every live line fits the terminal, also after it has been
// resized while the build runs, and what stays on the screen at the end are
// the lines of a run, with no fragment of a wrapped live line among them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace fanrig_e2e;
using testsupport::WriteFile;

// Long enough for a slow machine, short enough that a hang fails soon.
constexpr auto kDeadline = std::chrono::seconds(60);

// A build that prints like CMake's, a line at a time, and halfway through
// compiling waits until the file "resume" appears in its build directory
// (for at most 60 seconds), having created "paused".
const std::string kRebuildScript = R"(
echo '-- Configuring done'
sleep 0.05
for p in 0 10 20 30 40 50; do
  printf '[%3d%%] Building CXX object CMakeFiles/app.dir/src/file%d.cc.o\n' $p $p
  sleep 0.05
done
touch paused
i=0
while [ ! -e resume ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
for p in 60 70 80 90; do
  printf '[%3d%%] Building CXX object CMakeFiles/app.dir/src/file%d.cc.o\n' $p $p
  sleep 0.05
done
echo '[100%] Linking CXX executable app'
sleep 0.05
echo '[100%] Built target app'
)";

// `text` without the blanks at the end of each line and without the empty
// lines at its end: a terminal does not tell written blanks from empty cells.
std::string WithoutTrailingBlanks(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    out.append(line);
    out += '\n';
    start = end + 1;
  }
  while (out.size() >= 2 && out.ends_with("\n\n")) out.pop_back();
  return out;
}

// A tmux server of this test's own (its socket in a temporary directory) with
// one session; ended with the test.
class TerminalSession {
 public:
  TerminalSession() = default;
  ~TerminalSession() { Tmux("kill-server 2>/dev/null"); }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Starts the shell command `command` in a terminal `columns` wide.
  bool Start(int columns, const std::string& command) {
    return Tmux("new-session -d -x " + std::to_string(columns) + " -y 40 " +
                QuoteForShell(command)) == 0;
  }

  bool Resize(int columns) {
    return Tmux("resize-window -x " + std::to_string(columns) + " -y 40") == 0;
  }

  // The whole screen, the lines scrolled off it included, with the lines the
  // terminal wrapped joined again (so that lines wider than the terminal
  // that are not live, the summary's rules, read as they were written).
  std::string Screen() {
    return WithoutTrailingBlanks(
        testsupport::RunCommand(TmuxCommand("capture-pane -p -J -S -")).output);
  }

  // The screen's rows as the terminal shows them, wrapped lines unjoined.
  std::string Rows() {
    return WithoutTrailingBlanks(
        testsupport::RunCommand(TmuxCommand("capture-pane -p -S -")).output);
  }

  // Waits until the screen holds `text`; the screen then.
  std::string AwaitScreenWith(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    std::string screen = Screen();
    while (screen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      screen = Screen();
    }
    return screen;
  }

 private:
  std::string TmuxCommand(const std::string& arguments) const {
    return "tmux -S " + Quoted(dir_ / "socket") + " -f /dev/null " + arguments;
  }
  int Tmux(const std::string& arguments) {
    return testsupport::RunCommand(TmuxCommand(arguments)).exit_code;
  }

  testsupport::TempDir dir_;
};

class TerminalWidthTest : public FixtureCoreTest {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(testsupport::RunCommand("command -v tmux >/dev/null").exit_code, 0)
        << "tmux is needed (scripts/install-deps.sh installs it)";
    WriteStandardCore();
    WriteConfig({{"app", (work_ / "app").native()}});
    WriteFile(build_dir_ / "rebuild.sh", kRebuildScript);
  }

  // Starts fanrig in a terminal `columns` wide; the line "exit <status>"
  // follows its output.
  void StartFanrig(int columns) {
    const std::string command = "cd " + Quoted(work_.path()) + " && " + Quoted(kFixtureBinary) +
                                "; echo \"exit $?\"; exec sleep 600";
    ASSERT_TRUE(terminal_.Start(columns, command));
  }

  // The screen once the build waits, having drawn its line at 50%.
  std::string AwaitPause() {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!fs::exists(build_dir_ / "paused") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return terminal_.AwaitScreenWith("50%");
  }

  std::string AwaitEnd() {
    WriteFile(build_dir_ / "resume", "");
    return terminal_.AwaitScreenWith("exit 0\n");
  }

  const fs::path build_dir_ = work_ / "app/build";
  TerminalSession terminal_;
};

// The screen up to the rebuild, the copy bars `bar_cells` cells wide.
std::string DeployedScreen(int bar_cells) {
  const std::string bar = "        [" + std::string(bar_cells, '=') + "] 100%\n";
  return "Processing [app]\n"
         "        Header Directory Cleared.\n" +
         bar + "        Header Copy Finished.\n" + bar +
         "        SO Library Copy Finished.\n"
         "        Trigger Auto Rebuild...\n";
}

// The screen when the run has ended.
std::string FinalScreen(int bar_cells) {
  return DeployedScreen(bar_cells) +
         "        Rebuild Success.\n"
         "Done.\n"
         "\n"
         "==================== Statistics Summary ====================\n"
         "Deployment (Clear+Headers+SO): 1 Success | 0 Failure\n"
         "Compilation (CallRebuild):     1 Success | 0 Failure\n"
         "============================================================\n"
         "exit 0\n";
}

struct WidthCase {
  int columns;
  int copy_bar_cells;
  std::string compiling_at_50;
};

void PrintTo(const WidthCase& c, std::ostream* out) { *out << c.columns << " columns"; }

class EachWidthTest : public TerminalWidthTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(EachWidthTest, LiveLinesFitAndTheLinesOfARunStay) {
  const WidthCase& c = GetParam();
  StartFanrig(c.columns);
  EXPECT_EQ(AwaitPause(), DeployedScreen(c.copy_bar_cells) + c.compiling_at_50 + "\n");
  EXPECT_EQ(AwaitEnd(), FinalScreen(c.copy_bar_cells));
}

INSTANTIATE_TEST_SUITE_P(
    Columns, EachWidthTest,
    ::testing::Values(
        // The copy bars lose cells; the Compiling line keeps its text and its
        // bar shrinks, leaving room for "100%".
        WidthCase{40, 25, "        [2/3] Compiling   [===>   ] 50%"},
        WidthCase{50, 30, "        [2/3] Compiling   [========>        ] 50%"},
        // Wide enough: the lines of a run in any terminal. The bar does not
        // grow on a wide one.
        WidthCase{60, 30, "        [2/3] Compiling   [==========>         ] 50%"},
        WidthCase{120, 30, "        [2/3] Compiling   [==========>         ] 50%"}),
    [](const ::testing::TestParamInfo<WidthCase>& info) {
      return std::to_string(info.param.columns);
    });

TEST_F(TerminalWidthTest, NarrowedWhileBuildingTheLineFitsAgainAndLeavesNoFragment) {
  StartFanrig(120);
  EXPECT_EQ(AwaitPause(),
            DeployedScreen(30) + "        [2/3] Compiling   [==========>         ] 50%\n");
  // tmux rewraps the 45-cell line on screen into two rows of 40: the second
  // would stay as a fragment if the next line were drawn over the first only.
  ASSERT_TRUE(terminal_.Resize(40));
  EXPECT_TRUE(terminal_.Rows().ends_with("        [2/3] Compiling   [==========>\n       ] 50%\n"))
      << terminal_.Rows();
  WriteFile(build_dir_ / "resume", "");
  // The lines above the live line were whole lines when drawn at 120 columns.
  EXPECT_EQ(terminal_.AwaitScreenWith("exit 0\n"), FinalScreen(30));
}

TEST_F(TerminalWidthTest, WidenedWhileBuildingTheBarsKeepTheirCells) {
  StartFanrig(40);
  EXPECT_EQ(AwaitPause(), DeployedScreen(25) + "        [2/3] Compiling   [===>   ] 50%\n");
  ASSERT_TRUE(terminal_.Resize(120));
  // The next line drawn is at the new width.
  WriteFile(build_dir_ / "resume", "");
  EXPECT_EQ(terminal_.AwaitScreenWith("exit 0\n"), FinalScreen(25));
}

}  // namespace
