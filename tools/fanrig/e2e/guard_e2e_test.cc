// The real fanrig binary where its input is not what it expects: a core that
// is not there, a project directory that does not exist or is written with a
// "~", an element without a usable "Path", and two runs (or a run and a dry
// run) on one project named by two configurations. Each case shows the
// reason, and that nothing outside what the run should touch has changed.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "e2e_fixture.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/temp_dir.h"
#include "tree_snapshot_test_util.h"

namespace {

using namespace fanrig_e2e;
using fanrig_testing::TreeSnapshot;
using testsupport::ReadFile;
using testsupport::WriteFile;

using Snapshot = std::map<std::string, std::string>;

class GuardTest : public FixtureCoreTest {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    WriteStandardCore();
  }

  // A project below the work directory whose rebuild leaves a mark.
  fs::path MakeProject(const std::string& dir, const std::string& script = "exit 0\n") {
    fs::path project = work_ / dir;
    WriteFile(project / "build/rebuild.sh", "touch rebuilt\n" + script);
    return project;
  }

  RunOutput Run(const std::string& arguments = "", const fs::path& cwd = {}) {
    return RunFanrig(cwd.empty() ? work_.path() : cwd, work_ / "stderr.txt", arguments,
                     "NO_COLOR=1 ");
  }

  // Everything a run could touch besides the projects it should: the work
  // directory (but its captured standard error), the core and the records.
  Snapshot Everything() {
    Snapshot all;
    for (const auto& [root, tag] : {std::pair{work_.path(), "work/"}, std::pair{kCoreRoot, "core/"},
                                    std::pair{cache_.path(), "cache/"}}) {
      for (auto& [path, entry] : TreeSnapshot(root)) {
        if (path != "stderr.txt") all[tag + path] = std::move(entry);
      }
    }
    return all;
  }
};

// What a run without colour prints for a dependent that fails its first step.
// The lines after the summary that name each dependent whose first step
// failed, for `reasons` ("fanrig: <reason>\n" each, in the same order).
std::string FirstStepFailures(const std::vector<std::string>& names, const std::string& reasons) {
  std::string lines;
  std::istringstream in(reasons);
  std::size_t i = 0;
  for (std::string line; std::getline(in, line) && i < names.size(); ++i) {
    lines += "fanrig: " + names[i] + ": clear failed: " + line.substr(8) + "\n";
  }
  return lines;
}

std::string FailedFirstStep(const std::string& name, const fs::path& header_dir) {
  return "Processing [" + name + "]\n\tFailed to Clear Directory [" + header_dir.native() + "]\n\n";
}

// `after` without the records that `before` did not hold.
Snapshot WithoutNewRecords(Snapshot after, const Snapshot& before) {
  for (auto it = after.begin(); it != after.end();) {
    it = it->first.rfind("cache/", 0) == 0 && !before.contains(it->first) ? after.erase(it)
                                                                          : std::next(it);
  }
  return after;
}

std::string PlainSummary(int deployed, int not_deployed, int rebuilt, int not_rebuilt) {
  return WithoutColourSequences(Summary(deployed, not_deployed, rebuilt, not_rebuilt));
}

// ---------------------------------------------------------------------------
// The core is checked before any dependent is touched.

TEST_F(GuardTest, ACoreThatIsNotThereStopsTheRunBeforeAnythingIsWritten) {
  const fs::path a = MakeProject("a");
  WriteFile(a / "kavowsc/kavo.h", "the header of the last good run\n");
  WriteFile(a / "so/libkavo.so", "the library of the last good run");
  WriteConfig({{"a", a.native()}});
  const std::string advice =
      "build the core first, or name its root with --core (the directory that holds build/); "
      "nothing was changed";

  const struct {
    const char* what;
    std::function<void()> make_core;
    std::string arguments;
    std::string reason;
  } cases[] = {
      {"a core never built", [] { fs::remove_all(kCoreHeaders); }, "",
       kCoreHeaders.native() +
           ": no header tree of the core here (No such file or directory): " + advice},
      {"a header tree without a header",
       [] {
         fs::remove_all(kCoreHeaders);
         fs::create_directories(kCoreHeaders / "net");
       },
       "",
       kCoreHeaders.native() + ": the core's header tree holds no header: build the core first; "
                               "nothing was changed"},
      {"no library directory", [] { fs::remove_all(kCoreLibraries); }, "--exit-code",
       kCoreLibraries.native() +
           ": no library directory of the core here (No such file or directory): " + advice},
      // --core naming the core's build directory: its parent is meant, with
      // or without a configuration of its own.
      {"--core naming the build directory", [] {}, "--core " + Quoted(kCoreBuild),
       (kCoreBuild / "build/kavowsc").native() +
           ": no header tree of the core here (No such file or directory): " + kCoreBuild.native() +
           " itself holds kavowsc/ and so/: --core " + kCoreRoot.native() +
           " is probably meant (--core names the core's root, the directory that holds build/); "
           "nothing was changed"},
      {"--core naming the build directory, with -f", [] {},
       "-f " + Quoted(kConfig) + " --core " + Quoted(kCoreBuild),
       (kCoreBuild / "build/kavowsc").native() +
           ": no header tree of the core here (No such file or directory): " + kCoreBuild.native() +
           " itself holds kavowsc/ and so/: --core " + kCoreRoot.native() +
           " is probably meant (--core names the core's root, the directory that holds build/); "
           "nothing was changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteStandardCore();
    c.make_core();
    const Snapshot before = Everything();
    for (const std::string dry : {"", "-n "}) {
      const RunOutput run = Run(dry + c.arguments);
      EXPECT_EQ(run.exit_code, 2) << dry;
      EXPECT_EQ(run.out, "") << dry;
      EXPECT_EQ(run.err, "fanrig: " + c.reason + "\n") << dry;
      EXPECT_EQ(Everything(), before) << dry;
    }
  }
}

// ---------------------------------------------------------------------------
// No project directory is created.

TEST_F(GuardTest, AProjectDirectoryThatDoesNotExistFailsItsFirstStepAndIsNotCreated) {
  // The good project lies outside the work directory, which must stay as it is.
  const testsupport::TempDir elsewhere;
  const fs::path good = elsewhere / "good";
  WriteFile(good / "build/rebuild.sh", "exit 0\n");
  const fs::path gone = work_ / "gone";
  fs::create_directory_symlink(work_ / "nowhere", work_ / "dangling");
  WriteConfig({{"a-gone", gone.native()},
               {"b-home", "~/src/beta"},
               {"c-relative", "src/beta"},
               {"d-dangling", (work_ / "dangling").native()},
               {"e-good", good.native()}});
  const std::string from_work =
      " (relative to the working directory " + work_.path().native() + ")";
  const std::string reasons =
      "fanrig: " + gone.native() + ": no such project directory\n" +
      "fanrig: ~/src/beta: no such project directory: \"~\" is not expanded; write the full path "
      "of the project directory\n" +
      "fanrig: src/beta: no such project directory" + from_work + "\n" +
      "fanrig: " + (work_ / "dangling").native() + ": no such project directory\n";

  const Snapshot before = Everything();
  const RunOutput preview = Run("-n --exit-code");
  EXPECT_EQ(preview.exit_code, 1);
  const auto would_fail = [](const std::string& line, const std::string& reason) {
    return line + "\twould fail to clear: " + reason + "\n";
  };
  EXPECT_EQ(
      preview.out,
      would_fail("[a-gone] " + gone.native() + "\n",
                 gone.native() + ": no such project directory") +
          would_fail("[b-home] ~/src/beta\n",
                     "~/src/beta: no such project directory: \"~\" is not expanded; write "
                     "the full path of the project directory") +
          would_fail("[c-relative] src/beta\n", "src/beta: no such project directory" + from_work) +
          would_fail("[d-dangling] " + (work_ / "dangling").native() + "\n",
                     (work_ / "dangling").native() + ": no such project directory") +
          "[e-good] " + good.native() + "\n\tA kavowsc/kavo.h\n\tA kavowsc/net/ip_table.h\n" +
          "\tA so/libkavo.so\n\tA so/libkavo_net.so\n\twould run " +
          (good / "build/rebuild.sh").native() +
          "\n\nDry run: 1 would change, 0 up to date, 4 would fail\n");
  EXPECT_EQ(preview.err, "");
  EXPECT_EQ(Everything(), before);

  const RunOutput run = Run("--exit-code");
  EXPECT_EQ(run.exit_code, 1);
  const std::vector<std::string> failed = {"a-gone", "b-home", "c-relative", "d-dangling"};
  EXPECT_EQ(run.err, reasons + FirstStepFailures(failed, reasons));
  const std::string out = run.out;
  EXPECT_EQ(out.substr(0, out.find("Processing [e-good]")),
            FailedFirstStep("a-gone", gone / "kavowsc") +
                FailedFirstStep("b-home", "~/src/beta/kavowsc") +
                FailedFirstStep("c-relative", "src/beta/kavowsc") +
                FailedFirstStep("d-dangling", work_ / "dangling/kavowsc"));
  EXPECT_NE(out.find(PlainSummary(1, 4, 1, 0)), std::string::npos) << out;
  // Nothing was made in the work directory: no "gone", no "~", no "src", and
  // the link still leads nowhere. Only the record of the good project is new.
  EXPECT_EQ(WithoutNewRecords(Everything(), before), before);
  EXPECT_EQ(ReadFile(good / "kavowsc/kavo.h"), kCoreHeader);

  // Several at once: the same refusals, each named by its dependent, and
  // still nothing made.
  const RunOutput side_by_side = Run("-j 3 --exit-code");
  EXPECT_EQ(side_by_side.exit_code, 1);
  EXPECT_NE(side_by_side.out.find(PlainSummary(1, 4, 1, 0)), std::string::npos) << side_by_side.out;
  std::string named;
  std::istringstream lines(reasons);
  const char* names[] = {"a-gone", "b-home", "c-relative", "d-dangling"};
  int i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    named += "fanrig: " + std::string(names[i]) + ": " + line.substr(8) + "\n";
  }
  EXPECT_EQ(side_by_side.err, named + FirstStepFailures(failed, reasons));
  EXPECT_EQ(WithoutNewRecords(Everything(), before), before);
}

// ---------------------------------------------------------------------------
// An element without a usable "Path" is refused.

TEST_F(GuardTest, AnElementWithoutAUsablePathNeverRunsInTheWorkingDirectory) {
  // fanrig is started from inside another project, which must not be touched.
  const fs::path inside = MakeProject("inside");
  WriteFile(inside / "kavowsc/own.h", "the project's own header\n");
  WriteFile(inside / "so/libown.so", "the project's own library");
  const fs::path good = MakeProject("good");
  WriteFile(kConfig,
            "[\n"
            "  {\"program\": \"lower\", \"path\": \"" +
                good.native() +
                "\"},\n"
                "  {\"Program\": \"empty\", \"Path\": \"\"},\n"
                "  {\"Program\": \"number\", \"Path\": 5},\n"
                "  {\"Program\": \"good\", \"Path\": \"" +
                good.native() +
                "\"}\n"
                "]\n");
  const std::string not_run = ": not run, as it names no project directory";
  const std::string refusals =
      "fanrig: element 1 (\"\"): no \"Path\" (the member \"path\" is not read: spell it "
      "\"Path\")" +
      not_run + "\n" + "fanrig: element 2 (\"empty\"): empty \"Path\"" + not_run + "\n" +
      "fanrig: element 3 (\"number\"): \"Path\" is a number, not text" + not_run + "\n";
  // The slip that stays harmless is still only a warning.
  const std::string warning =
      "fanrig: warning: element 1 (\"\"): member \"program\" is ignored: only \"Program\" is read "
      "(names are case-sensitive)\n";

  const Snapshot before = TreeSnapshot(inside);
  const RunOutput run = Run("--exit-code", inside);
  EXPECT_EQ(run.exit_code, 1);
  // The element without a name sorts first; "good" runs as today.
  const std::size_t good_part = run.out.find("Processing [good]");
  ASSERT_NE(good_part, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(0, good_part),
            FailedFirstStep("", "kavowsc") + FailedFirstStep("empty", "kavowsc"));
  EXPECT_NE(
      run.out.find("Done.\n\n" + FailedFirstStep("number", "5/kavowsc") + PlainSummary(1, 3, 1, 0)),
      std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, warning + refusals + FirstStepFailures({"", "empty", "number"}, refusals));
  EXPECT_EQ(TreeSnapshot(inside), before);
  EXPECT_TRUE(fs::exists(good / "build/rebuilt"));

  // The dry run says the same, and --list names what is not run.
  const RunOutput preview = Run("-n", inside);
  EXPECT_NE(preview.out.find("[empty] \n\twould fail to clear: element 2 (\"empty\"): empty "
                             "\"Path\"" +
                             not_run + "\n"),
            std::string::npos)
      << preview.out;
  EXPECT_NE(preview.out.find("Dry run: 0 would change, 1 up to date, 3 would fail"),
            std::string::npos)
      << preview.out;
  const RunOutput list = Run("--list", inside);
  EXPECT_EQ(list.err, warning + refusals);
  EXPECT_EQ(TreeSnapshot(inside), before);
}

// ---------------------------------------------------------------------------
// One run per project.

// The "start"/"end" lines the rebuilds wrote into `log`, with their times.
std::vector<std::pair<std::string, std::int64_t>> Events(const fs::path& log) {
  std::vector<std::pair<std::string, std::int64_t>> events;
  std::istringstream lines(ReadFile(log));
  std::string word;
  std::int64_t when = 0;
  while (lines >> word >> when) events.emplace_back(word, when);
  return events;
}

// Each rebuild ended before the next one started.
void ExpectOneAfterAnother(const fs::path& log, std::size_t rebuilds) {
  const auto events = Events(log);
  ASSERT_EQ(events.size(), 2 * rebuilds) << ReadFile(log);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].first, i % 2 == 0 ? "start" : "end") << ReadFile(log);
    if (i > 0) {
      EXPECT_LE(events[i - 1].second, events[i].second) << ReadFile(log);
    }
  }
}

TEST_F(GuardTest, TwoConfigurationsNamingOneProjectNeverRebuildItAtOnce) {
  const fs::path log = work_ / "rebuilds.log";
  const fs::path project =
      MakeProject("beta", "echo \"start $(date +%s%N)\" >> " + Quoted(log) + "\ntouch " +
                              Quoted(work_ / "started") +
                              "\nsleep 1\necho \"end $(date +%s%N)\" >> " + Quoted(log) + "\n");
  fs::create_directory_symlink(project, work_ / "beta-link");
  // The core's configuration names the project, another names it through a link.
  WriteConfig({{"beta", project.native()}});
  WriteFile(work_ / "other.json", ConfigText({{"b", "beta-link/"}}));
  const std::string binary = Quoted(kFixtureBinary);
  const std::string waiting = "fanrig: waiting for another run to finish (lock on project " +
                              fs::canonical(project).native() + ")\n";
  const auto at_once = [&](const std::string& first, const std::string& second) {
    fs::remove(work_ / "started");
    return testsupport::RunCommand(
        "cd " + Quoted(work_.path()) + " && { " + binary + " " + first +
        " >out1 2>err1 & } && for i in $(seq 200); do [ -e started ] && break; sleep 0.05; done "
        "&& " +
        binary + " " + second + " >out2 2>err2; status=$?; wait; exit $status");
  };

  // A run through each configuration, then the other way round, one at -j 2.
  ASSERT_EQ(at_once("beta", "-f other.json").exit_code, 0);
  EXPECT_EQ(ReadFile(work_ / "err1"), "");
  EXPECT_EQ(ReadFile(work_ / "err2"), waiting);
  EXPECT_NE(ReadFile(work_ / "out2").find("Rebuild Success."), std::string::npos);
  ASSERT_EQ(at_once("-f other.json", "-j 2 beta").exit_code, 0);
  EXPECT_EQ(ReadFile(work_ / "err2"), "fanrig: beta: " + waiting.substr(8));
  ExpectOneAfterAnother(log, 4);

  // A dry run beside a run waits for it, and then finds the project up to date.
  fs::remove(log);
  ASSERT_EQ(at_once("-f other.json", "-n beta").exit_code, 0);
  EXPECT_EQ(ReadFile(work_ / "err2"), waiting);
  EXPECT_EQ(Events(log).size(), 2u);
  EXPECT_EQ(Events(log).back().first, "end");
  EXPECT_NE(ReadFile(work_ / "out2").find("\tup to date\n"), std::string::npos)
      << ReadFile(work_ / "out2");

  // A dry run shares the lock with another dry run, never with a run.
  const std::string hold_shared = "(flock -s " + Quoted(project) + " sleep 1 &) ; sleep 0.3; ";
  RunOutput run = RunFanrig(work_.path(), work_ / "err3", "-n -f other.json", hold_shared);
  EXPECT_EQ(run.err, "");
  run = RunFanrig(work_.path(), work_ / "err3", "-f other.json", hold_shared);
  EXPECT_EQ(run.err, waiting);
}

}  // namespace
