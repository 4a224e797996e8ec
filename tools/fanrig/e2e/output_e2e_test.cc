// The real fanrig binary on what a run says besides its standard output: the
// failures named by dependent after the summary, the changes and durations of
// -v against the dry run of the same change, quiet output (--color,
// --no-progress), and Ctrl-C in a real terminal one dependent after another.
// Standard output is compared byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "e2e_fixture.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace fanrig_e2e;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The lines of changes ("\tA kavowsc/x.h", with the letter coloured) in `out`.
std::vector<std::string> ChangeLines(const std::string& out) {
  static const std::regex kChange("\t\033\\[3[123]m[AMD]\033\\[0m [^\n]*\n");
  std::vector<std::string> lines;
  for (std::sregex_iterator it(out.begin(), out.end(), kChange), end; it != end; ++it) {
    lines.push_back(it->str());
  }
  return lines;
}

class OutputTest : public FixtureCoreTest {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    WriteStandardCore();
  }

  // A dependent below the work directory with `script` as its rebuild.sh.
  void Project(const std::string& name, const std::string& script) {
    WriteFile(work_ / name / "build/rebuild.sh", script);
  }
  void Configure(const std::vector<std::string>& names) { WriteConfigBelow(work_.path(), names); }
  RunOutput Run(const std::string& arguments = "") {
    return RunFanrig(work_.path(), work_ / "stderr", arguments);
  }
};

TEST_F(OutputTest, FailuresAreNamedAfterTheSummaryWhileStandardOutputStaysAsItWas) {
  Project("alpha", "true\n");
  Project("delta", "exit 2\n");
  Project("gamma", "true\n");
  WriteFile(work_ / "gamma/kavowsc", "a file where the header directory goes");
  Configure({"alpha", "delta", "gamma"});

  const RunOutput result = Run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, Deployed("alpha", kCoreHeaderCount, kCoreLibraryCount) + Configuring() +
                            kStatusCleared + kRebuildSuccess + kDone +
                            Deployed("delta", kCoreHeaderCount, kCoreLibraryCount) + Configuring() +
                            kStatusCleared + Dump({}) + kRebuildFailed + kDone +
                            Processing("gamma") + ClearFailed(work_ / "gamma/kavowsc") +
                            Summary(2, 1, 1, 1));
  // The reasons as each step failed, then the failures by name.
  const std::vector<std::string> err = Lines(result.err);
  ASSERT_EQ(err.size(), 4u) << result.err;
  const std::string script = (work_ / "delta/build/rebuild.sh").native();
  EXPECT_EQ(err[0], "fanrig: " + script + ": exited with status 2");
  const std::string clear_reason = err[1].substr(std::string("fanrig: ").size());
  EXPECT_NE(clear_reason.find((work_ / "gamma/kavowsc").native()), std::string::npos);
  EXPECT_EQ(err[2], "fanrig: delta: rebuild failed: exited with status 2");
  EXPECT_EQ(err[3], "fanrig: gamma: clear failed: " + clear_reason);

  // All well: nothing on standard error.
  Configure({"alpha"});
  const RunOutput clean = Run();
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(clean.out, Deployed("alpha", kCoreHeaderCount, kCoreLibraryCount) + Configuring() +
                           kStatusCleared + kRebuildSuccess + kDone + Summary(1, 0, 1, 0));
}

TEST_F(OutputTest, VerboseListsWhatTheDryRunOfTheSameChangeForesaw) {
  Project("alpha", "true\n");
  // Something of each kind: a header to add, one to write over, one and a
  // directory to remove, a library to copy and a temporary a killed run left.
  WriteFile(work_ / "alpha/kavowsc/kavo.h", "old version\n");
  WriteFile(work_ / "alpha/kavowsc/stale.h", "stale");
  WriteFile(work_ / "alpha/kavowsc/old/gone.h", "gone");
  WriteFile(work_ / "alpha/so/libkavo.so", kCoreLibrary);
  WriteFile(work_ / "alpha/so/.libkavo_net.so.fanrig-a1B2c3", "leftover");
  Configure({"alpha"});

  const RunOutput preview = Run("--dry-run");
  const std::vector<std::string> foreseen = ChangeLines(preview.out);
  EXPECT_EQ(
      foreseen,
      (std::vector<std::string>{
          "\t\033[33mM\033[0m kavowsc/kavo.h\n", "\t\033[32mA\033[0m kavowsc/net/ip_table.h\n",
          "\t\033[31mD\033[0m kavowsc/old/\n", "\t\033[31mD\033[0m kavowsc/stale.h\n",
          "\t\033[31mD\033[0m so/.libkavo_net.so.fanrig-a1B2c3\n",
          "\t\033[32mA\033[0m so/libkavo_net.so\n"}))
      << preview.out;

  const RunOutput run = Run("-v");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  std::string changes;
  for (const std::string& line : foreseen) changes += line;
  // Under the dependent's block, after its deployment; the rebuild's time
  // after its end.
  const std::string head = Processing("alpha") + kHeadersCleared + ProgressBar(kCoreHeaderCount) +
                           kHeadersCopied + ProgressBar(kCoreLibraryCount) + kLibrariesCopied +
                           changes + kTrigger + Configuring() + kStatusCleared + kRebuildSuccess;
  ASSERT_TRUE(run.out.starts_with(head)) << run.out;
  const std::string rest = run.out.substr(head.size());
  std::smatch took;
  ASSERT_TRUE(std::regex_search(rest, took, std::regex("^\tRebuild took [0-9]+\\.[0-9] s\\.\n")))
      << rest;
  EXPECT_EQ(rest.substr(took.length()), kDone + Summary(1, 0, 1, 0));

  // Nothing changes the second time, and without -v nothing is listed.
  const RunOutput again = Run("--verbose");
  EXPECT_EQ(ChangeLines(again.out), std::vector<std::string>{}) << again.out;
  EXPECT_NE(again.out.find("\tRebuild took "), std::string::npos);
  const RunOutput plain = Run();
  EXPECT_EQ(plain.out, Deployed("alpha", kCoreHeaderCount, kCoreLibraryCount) + Configuring() +
                           kStatusCleared + kRebuildSuccess + kDone + Summary(1, 0, 1, 0));
}

TEST_F(OutputTest, QuietOutputOnRequest) {
  Project("alpha", "echo '[ 50%] Building CXX object a.o'\n");
  Configure({"alpha"});
  const std::string plain_lines =
      "Processing [alpha]\n\tHeader Directory Cleared.\n\tHeader Copy Finished.\n"
      "\tSO Library Copy Finished.\n\tTrigger Auto Rebuild...\n\tRebuild Success.\nDone.\n\n"
      "==================== Statistics Summary ====================\n"
      "Deployment (Clear+Headers+SO): 1 Success | 0 Failure\n"
      "Compilation (CallRebuild):     1 Success | 0 Failure\n"
      "============================================================\n";
  const std::string today = Run().out;  // colours even into a pipe, as before

  const RunOutput never = Run("--color=never");
  EXPECT_EQ(never.out.find('\033'), std::string::npos) << never.out;
  EXPECT_EQ(never.out, WithoutColourSequences(today));
  EXPECT_EQ(Run("--color=auto").out, never.out);  // a pipe is no terminal
  EXPECT_EQ(Run("--color=always").out, today);
  {
    const testsupport::ScopedEnv no_color("NO_COLOR", "1");
    EXPECT_EQ(Run("--color=always").out, never.out);
  }

  const RunOutput quiet = Run("--no-progress");
  EXPECT_EQ(quiet.out.find('\r'), std::string::npos) << quiet.out;
  EXPECT_EQ(WithoutColourSequences(quiet.out), plain_lines);
  EXPECT_EQ(Run("--no-progress --color=never").out, plain_lines);
  EXPECT_EQ(Run("-j 2 --no-progress --color=never").out, plain_lines);
}

// Ctrl-C in a real terminal during a rebuild, one dependent after another:
// the build ends with fanrig, and one line names what was cut short.
TEST_F(OutputTest, CtrlCInATerminalSaysWhatWasStopped) {
  Project("a", "touch ../started\nsleep 600\ntouch ../finished\n");
  Project("b", "touch ../finished\n");
  Project("c", "touch ../finished\n");
  Configure({"a", "b", "c"});
  const std::string socket = "fanrig-output-" + std::to_string(getpid());
  const std::string tmux = "tmux -L " + socket + " -f /dev/null ";
  const fs::path status = work_ / "status";
  const fs::path err = work_ / "err";
  const std::string command = "trap true INT; cd " + Quoted(work_.path()) + " && " +
                              Quoted(kFixtureBinary) + " 2>" + Quoted(err) + "; echo $? > " +
                              Quoted(status) + "; sleep 600";
  ASSERT_EQ(testsupport::RunCommand(tmux + "new-session -d -s run -x 100 -y 30 bash -c " +
                                    QuoteForShell(command))
                .exit_code,
            0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(work_ / "a/started"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the sleep has begun
  testsupport::RunCommand(tmux + "send-keys -t run C-c");
  const bool ended = WaitFor([&] { return fs::exists(status) && !ReadFile(status).empty(); });
  testsupport::RunCommand(tmux + "kill-server");
  ASSERT_TRUE(ended) << "fanrig did not end on Ctrl-C";
  EXPECT_EQ(ReadFile(status), "130\n");
  EXPECT_EQ(ReadFile(err),
            "fanrig: interrupted by SIGINT: rebuild stopped: a; not handled: b, c\n");
  for (const char* name : {"a", "b", "c"}) EXPECT_FALSE(fs::exists(work_ / name / "finished"));
  EXPECT_FALSE(fs::exists(work_ / "b/kavowsc"));
}

}  // namespace
