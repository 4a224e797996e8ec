#include "distribution_run.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include "config_reader.h"
#include "console.h"
#include "header_mirror.h"
#include "library_sync.h"
#include "quick_check_record.h"
#include "rebuild_runner.h"

TargetMap ReadTargets(const std::filesystem::path& config_file,
                      std::vector<ConfigWarning>* warnings) {
  std::string err;
  TargetMap targets = DecodeJsonFile(config_file, &err, warnings);
  if (targets.empty()) {
    ConsolePrint("\033[31mConfig Decode Failed\033[0m\n");
    ConsoleReason(err);
  }
  return targets;
}

bool RunDistribution(const TargetMap& targets) {
  std::string err;
  // Built only once there is something to distribute.
  static const std::filesystem::path& SRC_SO_DIR = LibrarySourceDir();

  std::int32_t deployments_succeeded = 0;
  std::int32_t deployments_failed = 0;
  std::int32_t rebuilds_succeeded = 0;
  std::int32_t rebuilds_failed = 0;

  for (const auto& [name, project_dir] : targets) {
    const std::filesystem::path header_dir = project_dir / "kavowsc";
    const std::filesystem::path library_dir = project_dir / "so";

    ConsolePrint("Processing [\033[35m{}\033[0m]\n", name);

    // A header directory that is, holds or lies inside the core's own header
    // tree (a "Path" naming the core's build directory, or an empty one while
    // running there) must never be emptied: the clear step fails instead.
    const std::string overlap = OverlapReason(header_dir);
    const bool overlaps = !overlap.empty();
    if (overlaps) err = overlap;
    // Only what differs is written: unchanged headers keep their inodes and
    // times. The record lets unchanged pairs pass without being read.
    QuickCheckRecord record =
        RecordsWritable() ? LoadRecord(project_dir) : QuickCheckRecord(project_dir);
    record.Start();
    HeaderMirror mirror(HeaderSourceDir(), header_dir);
    if (overlaps || !mirror.Prune(&err)) {
      ConsolePrint("\t\033[31mFailed to Clear Directory [{}]\033[0m\n\n", header_dir.native());
      ConsoleReason(err);
      ++deployments_failed;
      continue;
    }
    ConsolePrint("\tHeader Directory Cleared.\n");

    if (!mirror.Update(&record, &err)) {
      SaveRecord(record);
      ConsolePrint("\t\033[31mFailed to Copy Header to [{}]\033[0m\n\n", header_dir.native());
      ConsoleReason(err);
      ++deployments_failed;
      continue;
    }
    ConsolePrint("\tHeader Copy Finished.\n");

    const bool libraries_copied = CheckSOAndCopy(SRC_SO_DIR, library_dir, &record, &err);
    SaveRecord(record);
    if (!libraries_copied) {
      ConsolePrint("\t\033[31mFailed to Copy SO Library to [{}]\033[0m\n\n", library_dir.native());
      ConsoleReason(err);
      ++deployments_failed;
      continue;
    }
    ConsolePrint("\tSO Library Copy Finished.\n");
    ++deployments_succeeded;

    ConsolePrint("\tTrigger Auto Rebuild...\n");
    if (CallRebuild(project_dir, &err)) {
      ConsolePrint("\t\033[32mRebuild Success.\033[0m\n");
      ++rebuilds_succeeded;
    } else {
      ConsolePrint("\t\033[31mRebuild Failed.\033[0m\n");
      ConsoleReason(err);
      ++rebuilds_failed;
    }
    ConsolePrint("Done.\n\n");
  }

  ConsolePrint("\033[36m==================== Statistics Summary ====================\033[0m\n");
  ConsolePrint(
      "Deployment (Clear+Headers+SO): \033[32m{} Success\033[0m | \033[31m{} Failure\033[0m\n",
      deployments_succeeded, deployments_failed);
  ConsolePrint(
      "Compilation (CallRebuild):     \033[32m{} Success\033[0m | \033[31m{} Failure\033[0m\n",
      rebuilds_succeeded, rebuilds_failed);
  ConsolePrint("\033[36m============================================================\033[0m\n");
  return deployments_failed == 0 && rebuilds_failed == 0;
}
