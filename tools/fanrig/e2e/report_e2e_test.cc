// The real fanrig binary writing its report (--report FILE), read back with
// jsoncpp: a run with a success, a failed rebuild and a failed header step,
// and a run stopped by SIGTERM, each one dependent after another and several
// at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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

// The report's objects, each line read by jsoncpp in strict mode.
std::vector<Json::Value> ReadReport(const fs::path& file) {
  // Each line is parsed on its own, so the report must hold exactly one JSON object per line. A
  // line that fails to parse still adds an object, so the caller's count check sees it as well as
  // the failed expectation.
  std::vector<Json::Value> objects;
  std::istringstream lines(ReadFile(file));
  Json::CharReaderBuilder builder;
  // Strict mode makes jsoncpp refuse what plain JSON does not allow, such as comments, duplicate
  // keys or text after the object.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  for (std::string line; std::getline(lines, line);) {
    Json::Value value;
    std::string errors;
    std::istringstream in(line);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << "\n" << line;
    // A missing "version" reads as null, and asInt gives 0 for it, so a missing version fails here
    // too.
    EXPECT_EQ(value["version"].asInt(), 1) << line;
    objects.push_back(value);
  }
  return objects;
}

// Keeps the array's order, so comparisons against a vector also check the order the report lists
// paths in.
std::vector<std::string> Strings(const Json::Value& array) {
  std::vector<std::string> strings;
  for (const Json::Value& value : array) strings.push_back(value.asString());
  return strings;
}

// Each step becomes "<step> <outcome>", for example "rebuild failed". A dependent with no "steps"
// member yields an empty vector, because iterating a null value visits nothing.
std::vector<std::string> StepNames(const Json::Value& dependent) {
  std::vector<std::string> steps;
  for (const Json::Value& step : dependent["steps"]) {
    steps.push_back(step["step"].asString() + " " + step["outcome"].asString());
    // Every step, not only the last, must carry a duration that is not negative.
    EXPECT_GE(step["seconds"].asDouble(), 0.0);
  }
  return steps;
}

// "-j 1" or "-j 2".
class ReportTest : public FixtureCoreTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    // Skips writing the core when the base fixture already failed fatally.
    if (HasFatalFailure()) return;
    WriteStandardCore();
  }
  void Project(const std::string& name, const std::string& script) {
    WriteFile(work_ / name / "build/rebuild.sh", script);
  }
  void Configure(const std::vector<std::string>& names) { WriteConfigBelow(work_.path(), names); }
  // Its parent "out" is not made by the fixture; each test that needs it creates it first.
  const fs::path report_ = work_ / "out/report.jsonl";
};

TEST_P(ReportTest, OneObjectPerDependentThenTheSummary) {
  // The 0.2 s sleep gives the rebuild step a lower bound on its time, which is checked below.
  Project("alpha", "sleep 0.2\n");
  WriteFile(work_ / "alpha/kavowsc/stale.h", "stale");
  Project("delta", "echo boom\nexit 2\n");
  Project("gamma", "true\n");
  // A regular file where the header directory goes makes the clear step fail for gamma.
  WriteFile(work_ / "gamma/kavowsc", "a file where the header directory goes");
  Configure({"alpha", "delta", "gamma"});
  fs::create_directories(report_.parent_path());
  // An older report is already in place, so the count of four objects below also shows that it was
  // replaced and not appended to.
  WriteFile(report_, "an older report\n");

  // A dry run first, so that the removal it foresees can be compared with what the real run
  // reports.
  const std::string before_out =
      RunFanrig(work_.path(), std::nullopt, std::string(GetParam()) + " --dry-run").out;
  const RunOutput run =
      RunFanrig(work_.path(), work_ / "stderr",
                std::string(GetParam()) + " --exit-code --report " + Quoted(report_));
  // With --exit-code, a failed rebuild and a failed deployment make the run end with 1.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.ends_with(Summary(2, 1, 1, 1))) << run.out;
  // Only the report: no temporary left beside it.
  EXPECT_EQ(Names(report_.parent_path()), std::set<std::string>{"report.jsonl"});

  const std::vector<Json::Value> objects = ReadReport(report_);
  // Three dependents followed by the summary.
  ASSERT_EQ(objects.size(), 4u) << ReadFile(report_);
  const Json::Value& alpha = objects[0];
  EXPECT_EQ(alpha["kind"].asString(), "dependent");
  EXPECT_EQ(alpha["name"].asString(), "alpha");
  EXPECT_EQ(alpha["project_dir"].asString(), (work_ / "alpha").native());
  EXPECT_EQ(alpha["outcome"].asString(), "rebuilt");
  EXPECT_TRUE(alpha["failed_step"].isNull());
  EXPECT_TRUE(alpha["reason"].isNull());
  EXPECT_EQ(StepNames(alpha),
            (std::vector<std::string>{"clear succeeded", "copy headers succeeded",
                                      "copy libraries succeeded", "rebuild succeeded"}));
  // steps[3] is the rebuild step, which includes the script's 0.2 s sleep.
  EXPECT_GE(alpha["steps"][3]["seconds"].asDouble(), 0.2);
  EXPECT_EQ(Strings(alpha["headers"]["added"]),
            (std::vector<std::string>{"kavowsc/kavo.h", "kavowsc/net/ip_table.h"}));
  EXPECT_EQ(Strings(alpha["headers"]["removed"]), std::vector<std::string>{"kavowsc/stale.h"});
  EXPECT_EQ(Strings(alpha["libraries"]["copied"]),
            (std::vector<std::string>{"so/libkavo.so", "so/libkavo_net.so"}));
  EXPECT_EQ(alpha["rebuild"]["exit_status"].asInt(), 0);
  EXPECT_TRUE(alpha["rebuild"]["signal"].isNull());
  // The same changes as the dry run foresaw.
  EXPECT_NE(before_out.find("D\033[0m kavowsc/stale.h"), std::string::npos) << before_out;

  const Json::Value& delta = objects[1];
  EXPECT_EQ(delta["outcome"].asString(), "rebuild failed");
  EXPECT_EQ(delta["failed_step"].asString(), "rebuild");
  EXPECT_EQ(delta["reason"].asString(),
            (work_ / "delta/build/rebuild.sh").native() + ": exited with status 2");
  EXPECT_EQ(delta["rebuild"]["exit_status"].asInt(), 2);
  EXPECT_EQ(StepNames(delta).back(), "rebuild failed");

  const Json::Value& gamma = objects[2];
  EXPECT_EQ(gamma["outcome"].asString(), "deployment failed");
  EXPECT_EQ(gamma["failed_step"].asString(), "clear");
  // Only the path is required in the reason, because the system's error text follows it.
  EXPECT_NE(gamma["reason"].asString().find((work_ / "gamma/kavowsc").native()), std::string::npos);
  EXPECT_EQ(StepNames(gamma), std::vector<std::string>{"clear failed"});
  // Gamma failed at clear and never reached its rebuild, so there is no rebuild object.
  EXPECT_TRUE(gamma["rebuild"].isNull());

  const Json::Value& summary = objects[3];
  EXPECT_EQ(summary["kind"].asString(), "summary");
  EXPECT_EQ(summary["dependents"].asInt(), 3);
  EXPECT_EQ(summary["deployments"]["succeeded"].asInt(), 2);
  EXPECT_EQ(summary["deployments"]["failed"].asInt(), 1);
  EXPECT_EQ(summary["rebuilds"]["succeeded"].asInt(), 1);
  EXPECT_EQ(summary["rebuilds"]["failed"].asInt(), 1);
  EXPECT_FALSE(summary["interrupted"].asBool());
  EXPECT_TRUE(summary["signal"].isNull());
  // The summary's status matches the exit code seen above.
  EXPECT_EQ(summary["exit_status"].asInt(), 1);
}

TEST_P(ReportTest, AStoppedRunIsReportedBeforeFanrigEnds) {
  Project("a", "touch ../started\nsleep 600\n");
  Project("b", "true\n");
  Project("c", "true\n");
  // "b" shares "a"'s project: never started beside it, so not handled.
  std::vector<Target> targets = {
      {"a", (work_ / "a").native()}, {"b", (work_ / "a").native()}, {"c", (work_ / "c").native()}};
  WriteConfig(targets);
  fs::create_directories(report_.parent_path());

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const int fd = open((work_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    const int err = open((work_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, STDERR_FILENO);
    if (chdir(work_.path().c_str()) != 0) _exit(126);
    // The parameter "-j 2" becomes the bare count "2" for execl.
    const std::string jobs = std::string(GetParam()).substr(3);
    execl(kFixtureBinary.c_str(), "fanrig", "-j", jobs.c_str(), "--report", report_.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Waits up to 1500 × 20 ms = 30 s for a's script to start.
  for (int i = 0; i < 1500 && !fs::exists(work_ / "a/started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(work_ / "a/started"));
  // At -j 2, "c" ran beside "a"; wait for its end so that the report is known.
  if (std::string(GetParam()) == "-j 2") {
    for (int i = 0; i < 1500 && !fs::exists(work_ / "c/so/libkavo.so"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After c's library appears, its rebuild still has to finish and be recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Only fanrig gets SIGTERM, not its process group, so stopping the rebuild is left to fanrig
  // itself.
  ASSERT_EQ(kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Fanrig ends by the signal itself. The report read afterwards must still be complete, so it was
  // written before fanrig died.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

  const bool side_by_side = std::string(GetParam()) == "-j 2";
  EXPECT_EQ(ReadFile(work_ / "stderr"),
            side_by_side
                ? "fanrig: interrupted by SIGTERM: rebuild stopped: a; not handled: b\n"
                : "fanrig: interrupted by SIGTERM: rebuild stopped: a; not handled: b, c\n");
  const std::vector<Json::Value> objects = ReadReport(report_);
  ASSERT_EQ(objects.size(), 4u) << ReadFile(report_);
  EXPECT_EQ(objects[0]["outcome"].asString(), "stopped");
  EXPECT_EQ(StepNames(objects[0]).back(), "rebuild stopped");
  EXPECT_EQ(objects[1]["outcome"].asString(), "not handled");
  EXPECT_EQ(objects[1]["steps"].size(), 0u);
  // At -j 1, "c" comes after "a" and was never reached.
  EXPECT_EQ(objects[2]["outcome"].asString(), side_by_side ? "rebuilt" : "not handled");
  const Json::Value& summary = objects[3];
  EXPECT_TRUE(summary["interrupted"].asBool());
  EXPECT_EQ(summary["signal"].asString(), "SIGTERM");
  // 128 plus the signal number, for example 128 + 15 = 143 when SIGTERM is 15.
  EXPECT_EQ(summary["exit_status"].asInt(), 128 + SIGTERM);
  EXPECT_EQ(summary["stopped"].asInt(), 1);
  // "b" alone at -j 2, and both "b" and "c" at -j 1.
  EXPECT_EQ(summary["not_handled"].asInt(), side_by_side ? 1 : 2);
  EXPECT_EQ(Names(report_.parent_path()), std::set<std::string>{"report.jsonl"});
}

TEST_P(ReportTest, AReportThatCannotBeWrittenIsSaidAndFailsTheRun) {
  Project("alpha", "true\n");
  Configure({"alpha"});
  // The directory "missing" is never created, so the report cannot be opened.
  const fs::path nowhere = work_ / "missing/report.jsonl";
  RunOutput run = RunFanrig(work_.path(), work_ / "stderr",
                            std::string(GetParam()) + " --exit-code --report " + Quoted(nowhere));
  EXPECT_EQ(run.exit_code, 1);
  // The rebuild itself succeeded. Only the unwritable report makes the exit code 1.
  EXPECT_TRUE(run.out.ends_with(Summary(1, 0, 1, 0))) << run.out;
  EXPECT_EQ(run.err, "fanrig: " + nowhere.native() + ": cannot write: No such file or directory\n");
  // Without --exit-code the run still ends with 0, as for a failed step.
  run = RunFanrig(work_.path(), work_ / "stderr",
                  std::string(GetParam()) + " --report " + Quoted(nowhere));
  EXPECT_EQ(run.exit_code, 0);
}

// Names each instance after how dependents are run: "-j 1" becomes OneAfterAnother and any other
// value becomes SideBySide.
INSTANTIATE_TEST_SUITE_P(Jobs, ReportTest, ::testing::Values("-j 1", "-j 2"), [](const auto& info) {
  return std::string(info.param) == "-j 1" ? "OneAfterAnother" : "SideBySide";
});

}  // namespace
