/*
 * Tests the report text and the report file. The text is read back line by line with a strict JSON
 * parser, so each line must be a complete object on its own. The file test checks the replaced
 * content, the permission bits under a known umask, and that no temporary stays behind after
 * success or failure.
 */
#include "run_report.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each line of `text` read by jsoncpp in strict mode.
std::vector<Json::Value> ParseLines(const std::string& text) {
  std::vector<Json::Value> objects;
  std::istringstream lines(text);
  Json::CharReaderBuilder builder;
  // Strict mode rejects anything after the value, so two objects sharing a line would fail here.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  for (std::string line; std::getline(lines, line);) {
    Json::Value value;
    std::string errors;
    std::istringstream in(line);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << line;
    objects.push_back(value);
  }
  return objects;
}

TEST(RunReportTest, OneObjectPerDependentThenTheSummary) {
  DependentOutcome rebuilt;
  rebuilt.name = "alpha";
  rebuilt.project_dir = "/p/alpha";
  rebuilt.started = rebuilt.deployed = rebuilt.rebuilt = true;
  // 0.0012 seconds must come back as 0.001 after rounding to the millisecond, and 0.011 must be
  // written as "0.011", not as a long binary fraction.
  rebuilt.steps = {{"clear", true, 0.0012}, {"copy headers", true, 0.011}};
  rebuilt.changes = {"A kavowsc/a.h", "M kavowsc/b.h", "D kavowsc/old/",
                     "A so/libx.so",  "M so/liby.so",  "D so/.libx.so.fanrig-a1B2c3"};
  rebuilt.rebuild_end = {0, 0};
  DependentOutcome killed;
  // A byte that is not UTF-8, plus a newline, checks that the line stays valid JSON and that the
  // line count stays four.
  killed.name = std::string("na\xffme\n", 6);  // not UTF-8, with a newline
  killed.project_dir = "/p/k";
  killed.started = killed.deployed = killed.rebuild_failed = true;
  killed.failed_step = "rebuild";
  killed.reason = "/p/k/build/rebuild.sh: killed by signal SIGKILL";
  killed.rebuild_end = {-1, SIGKILL};
  DependentOutcome never;
  never.name = "zeta";

  // 130 is 128 plus SIGINT's number 2, the exit status after a stop.
  ReportSummary summary{2, 0, 1, 1, SIGINT, 130};
  const std::string text = ReportText({rebuilt, killed, never}, summary);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_NE(text.find("\"seconds\":0.011,"), std::string::npos) << text;
  const std::vector<Json::Value> objects = ParseLines(text);
  ASSERT_EQ(objects.size(), 4u);
  for (const Json::Value& object : objects) EXPECT_EQ(object["version"].asInt(), kReportVersion);

  const Json::Value& a = objects[0];
  EXPECT_EQ(a["kind"].asString(), "dependent");
  EXPECT_EQ(a["outcome"].asString(), "rebuilt");
  EXPECT_TRUE(a["failed_step"].isNull());
  EXPECT_EQ(a["steps"][0]["step"].asString(), "clear");
  EXPECT_DOUBLE_EQ(a["steps"][0]["seconds"].asDouble(), 0.001);
  EXPECT_EQ(a["headers"]["added"][0].asString(), "kavowsc/a.h");
  EXPECT_EQ(a["headers"]["changed"][0].asString(), "kavowsc/b.h");
  EXPECT_EQ(a["headers"]["removed"][0].asString(), "kavowsc/old/");
  EXPECT_EQ(a["libraries"]["copied"].size(), 2u);
  EXPECT_EQ(a["libraries"]["removed"][0].asString(), "so/.libx.so.fanrig-a1B2c3");
  EXPECT_EQ(a["rebuild"]["exit_status"].asInt(), 0);

  const Json::Value& k = objects[1];
  EXPECT_EQ(k["name"].asString(), "na\xEF\xBF\xBDme\n");
  EXPECT_EQ(k["outcome"].asString(), "rebuild failed");
  EXPECT_TRUE(k["rebuild"]["exit_status"].isNull());
  EXPECT_EQ(k["rebuild"]["signal"].asString(), "SIGKILL");

  EXPECT_EQ(objects[2]["outcome"].asString(), "not handled");
  EXPECT_TRUE(objects[2]["rebuild"].isNull());

  const Json::Value& s = objects[3];
  EXPECT_EQ(s["kind"].asString(), "summary");
  EXPECT_EQ(s["dependents"].asInt(), 3);
  EXPECT_EQ(s["rebuilds"]["failed"].asInt(), 1);
  EXPECT_EQ(s["not_handled"].asInt(), 1);
  EXPECT_TRUE(s["interrupted"].asBool());
  EXPECT_EQ(s["signal"].asString(), "SIGINT");
  EXPECT_EQ(s["exit_status"].asInt(), 130);
}

TEST(RunReportTest, TheFileIsReplacedWholeAndNoTemporaryStays) {
  testsupport::TempDir work;
  const fs::path file = work / "report.jsonl";
  testsupport::WriteFile(file, "old\n");
  // With umask 022, the 0666 of a new file becomes 0644.
  const mode_t mask = umask(022);
  std::string err;
  ASSERT_TRUE(WriteReportFile(file, "{\"a\":1}\n", &err)) << err;
  umask(mask);
  EXPECT_EQ(testsupport::ReadFile(file), "{\"a\":1}\n");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
  // Only the report is left, so the temporary was renamed, not copied.
  EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 1);

  // The parent directory is missing, so the first open fails with ENOENT and no retry is made.
  EXPECT_FALSE(WriteReportFile(work / "missing/report.jsonl", "x", &err));
  EXPECT_EQ(err,
            (work / "missing/report.jsonl").string() + ": cannot write: No such file or directory");
  // A directory in the report's place is not replaced.
  fs::create_directories(work / "dir");
  // rename cannot put a file over a directory, so the call fails. The two entries left are the
  // report and the directory, with the temporary removed.
  EXPECT_FALSE(WriteReportFile(work / "dir", "x", &err));
  EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 2);
}

}  // namespace
