// Reasons as the user reads them: one line each, every name in them written
// as the dry run's lines write it, and the dry run's reason the run's own,
// for an ordinary user on a read-only file system too.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "quoted_name.h"
#include "reachable_core.h"
#include "read_only_view_test_util.h"
#include "testsupport/file_util.h"
#include "testsupport/unprivileged.h"
#include "tree_snapshot_test_util.h"

namespace {

using namespace fanrig_e2e;
using fanrig_testing::ReadOnlyKind;
using fanrig_testing::ReadOnlyView;
using fanrig_testing::TreeSnapshot;
using testsupport::WriteFile;

// The reasons of a run's standard error ("fanrig: <reason>"), in order.
std::vector<std::string> RunReasons(const std::string& err) {
  std::vector<std::string> reasons;
  std::istringstream lines(err);
  // The lines after the summary name each failed dependent again; they are
  // not reasons of their own.
  static const std::regex kNamedFailure(
      "fanrig: [^:]*: (clear|copy headers|copy libraries|rebuild) failed: .*");
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("fanrig: ") && !std::regex_match(line, kNamedFailure)) {
      reasons.push_back(line.substr(8));
    }
  }
  return reasons;
}

// The reasons of a dry run's failing dependents ("\twould fail to <step>:
// <reason>"), in order.
std::vector<std::string> ForeseenReasons(const std::string& out) {
  std::vector<std::string> reasons;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("\twould fail to ")) continue;
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) reasons.push_back(line.substr(colon + 2));
  }
  return reasons;
}

class ReasonsTest : public FixtureCoreTest {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    WriteStandardCore();
    for (const fs::path& directory :
         {kCoreRoot, kCoreBuild, kCoreHeaders, kCoreLibraries, kCoreHeaders / "net"}) {
      fs::permissions(directory, fs::perms(0755));
    }
    fs::permissions(work_.path(), fs::perms(0755));
    core_.emplace(work_ / "reach");
    if (!core_->reason().empty()) GTEST_SKIP() << core_->reason();
  }

  // The dry run and the run, both as the ordinary user; the run's standard
  // error apart.
  std::pair<RunOutput, RunOutput> DryRunAndRun() {
    const std::string prefix = "NO_COLOR=1 " + testsupport::kAsNobody;
    RunOutput dry = RunFanrig(work_.path(), std::nullopt, core_->Arguments("--dry-run"), prefix,
                              core_->binary());
    RunOutput run =
        RunFanrig(work_.path(), work_ / "run.err", core_->Arguments(""), prefix, core_->binary());
    return {dry, run};
  }

  std::optional<ReachableCore> core_;
};

// A core header whose name holds a newline and that the user may not read:
// the run and the dry run give the same reason, on one line, the name quoted
// as `git status --short` quotes it.
TEST_F(ReasonsTest, AnUnreadableHeaderNamedOverTwoLinesGivesOneLine) {
  WriteFile(kCoreHeaders / "nl\nname.h", "unreadable");
  fs::permissions(kCoreHeaders / "nl\nname.h", fs::perms(0600));
  const fs::path project = work_ / "p";
  WriteFile(project / "build/rebuild.sh", "exit 0\n");
  for (const fs::path& mine : {project, project / "build", project / "build/rebuild.sh"}) {
    ASSERT_EQ(::chown(mine.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
  }
  WriteConfig({{"d", project.native()}});
  const auto core_before = TreeSnapshot(kCoreBuild);
  const auto build_before = TreeSnapshot(project / "build");

  const auto [dry, run] = DryRunAndRun();
  SCOPED_TRACE("dry run:\n" + dry.out + "\nrun:\n" + run.out + run.err);
  const std::string reason = "\"" + (core_->root() / "build/kavowsc").native() +
                             "/nl\\nname.h\": cannot read: " + "Permission denied";
  EXPECT_EQ(reason, QuotedName((core_->root() / "build/kavowsc/nl\nname.h").native()) +
                        ": cannot read: Permission denied");
  EXPECT_NE(dry.out.find("\twould fail to copy headers: " + reason + "\n"), std::string::npos);
  EXPECT_EQ(run.err,
            "fanrig: " + reason + "\n" + "fanrig: d: copy headers failed: " + reason + "\n");
  EXPECT_NE(run.out.find("\tFailed to Copy Header to [" + (project / "kavowsc").native() + "]\n"),
            std::string::npos);
  // Nothing beyond the header directory was touched.
  EXPECT_EQ(TreeSnapshot(kCoreBuild), core_before);
  EXPECT_EQ(TreeSnapshot(project / "build"), build_before);
  EXPECT_FALSE(fs::exists(project / "so"));
}

// On a read-only mount whose directories are root's, a change fails for the
// mount, not for the permissions: the dry run as an ordinary user says so as
// the run does, in each step.
TEST_F(ReasonsTest, TheDryRunForeseesAReadOnlyMountAsTheRunMeetsIt) {
  for (const ReadOnlyKind kind :
       {ReadOnlyKind::kRemountedFileSystem, ReadOnlyKind::kReadOnlyBind}) {
    SCOPED_TRACE(NameOf(kind));
    ReadOnlyView view(kind, work_ / (kind == ReadOnlyKind::kReadOnlyBind ? "bind" : "remount"));
    const fs::path& tree = view.Writable();
    for (const char* project : {"stale", "current", "fresh"}) {
      WriteFile(tree / project / "build/rebuild.sh", "exit 0\n");
    }
    for (const char* project : {"stale", "current"}) {
      fs::copy(kCoreHeaders, tree / project / "kavowsc", fs::copy_options::recursive);
    }
    WriteFile(tree / "stale/kavowsc/gone.h", "gone from the core");  // the core no longer has it
    fs::create_directories(tree / "current/so");                     // no library deployed yet
    const fs::path& ro = view.View();
    WriteConfig({{"a-stale", (ro / "stale").native()},
                 {"b-current", (ro / "current").native()},
                 {"c-fresh", (ro / "fresh").native()}});
    if (!view.Seal()) GTEST_SKIP() << view.reason();
    const auto before = TreeSnapshot(tree);

    const auto [dry, run] = DryRunAndRun();
    SCOPED_TRACE("dry run:\n" + dry.out + "\nrun:\n" + run.out + run.err);
    const std::vector<std::string> reasons = RunReasons(run.err);
    ASSERT_EQ(reasons.size(), 3u);
    EXPECT_EQ(reasons[0],
              (ro / "stale/kavowsc/gone.h").native() + ": cannot remove: Read-only file system");
    EXPECT_TRUE(reasons[1].starts_with((ro / "current/so/").native())) << reasons[1];
    EXPECT_TRUE(reasons[1].ends_with(": cannot write: Read-only file system")) << reasons[1];
    EXPECT_EQ(reasons[2],
              (ro / "fresh/kavowsc").native() + ": cannot create: Read-only file system");
    EXPECT_EQ(ForeseenReasons(dry.out), reasons);
    EXPECT_EQ(TreeSnapshot(tree), before);
  }
}

}  // namespace
