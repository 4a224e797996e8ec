/*
 * Walks one project through each outcome in turn: nothing there, a directory in the script's
 * place, a dangling link, and the same link once its target is written.
 */
#include "rebuild_script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(RebuildScriptTest, OnlyARegularFileOrALinkToOneWillRun) {
  testsupport::TempDir dir;
  const fs::path project = dir / "p";
  const fs::path script = project / "build/rebuild.sh";
  std::string err;
  EXPECT_FALSE(CheckRebuildScript(project, &err));
  EXPECT_EQ(err, (project / "build").native() + ": no rebuild.sh");

  fs::create_directories(script);
  EXPECT_FALSE(CheckRebuildScript(project, &err));
  EXPECT_EQ(err, script.native() + ": not a regular file");

  fs::remove(script);
  // The relative target resolves against build, so writing build/missing.sh later makes the same
  // link valid.
  fs::create_symlink("missing.sh", script);  // dangling: there is no script
  EXPECT_FALSE(CheckRebuildScript(project, &err));
  EXPECT_EQ(err, (project / "build").native() + ": no rebuild.sh");

  testsupport::WriteFile(project / "build/missing.sh", "exit 0\n");
  EXPECT_TRUE(CheckRebuildScript(project, &err)) << err;
}

}  // namespace
