#include "dry_run.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "console.h"
#include "header_mirror.h"
#include "project_identity.h"
#include "quick_check_record.h"
#include "quoted_name.h"
#include "run_lock.h"
#include "step_prediction.h"

namespace fs = std::filesystem;

void PrintChangeLine(const std::string& change) {
  const std::string path = QuotedName(std::string_view(change).substr(2));
  switch (change.front()) {
    case 'A':
      ConsolePrint("\t\033[32mA\033[0m {}\n", path);
      break;
    case 'M':
      ConsolePrint("\t\033[33mM\033[0m {}\n", path);
      break;
    default:
      ConsolePrint("\t\033[31mD\033[0m {}\n", path);
      break;
  }
}

namespace {

// The preview of one dependent. False when a step would fail; `changes`
// counts the lines of things that would be written or removed. Changes that
// an earlier dependent of the same project would already have made (kept in
// `made` by project) are not made again.
bool PreviewTarget(const ConfiguredTarget& target,
                   std::map<std::string, std::set<std::string>>& made_by_project, int* changes) {
  const auto would_fail = [](std::string_view step, const std::string& reason) {
    ConsolePrint("\t\033[31mwould fail to {}: {}\033[0m\n", step, reason);
    return false;
  };
  ProjectIdentity project;
  std::string reason;
  if (!ResolveTarget(target, &project, &reason)) return would_fail("clear", reason);
  // A preview only reads, so it shares the project's lock: it waits for a
  // run, never for another preview.
  RunLock lock;
  const auto say_waiting = [&project] {
    ConsoleReason("waiting for another run to finish (lock on project " +
                  QuotedName(project.directory.native()) + ")");
  };
  AcquireProjectLock(project, say_waiting, {}, &lock, &reason, LockMode::kShared);

  const fs::path& project_dir = target.project_dir;
  std::set<std::string>& made = made_by_project[project.Key()];
  if (std::string overlap = OverlapReason(project, project_dir / "kavowsc"); !overlap.empty()) {
    return would_fail("clear", overlap);
  }
  // What the last run remembered spares reading unchanged files; nothing is stored.
  const QuickCheckRecord record = LoadRecord(project.directory);
  StepPrediction prediction;
  PredictHeaders(project_dir / "kavowsc", record, &prediction);
  if (prediction.failed_step.empty()) PredictLibraries(project_dir / "so", record, &prediction);
  for (const std::string& change : prediction.changes) {
    if (!made.insert(change).second) continue;
    PrintChangeLine(change);
    ++*changes;
  }
  if (prediction.failed_step.empty()) {
    if (*changes == 0) ConsolePrint("\tup to date\n");
    PredictRebuild(project.directory, &prediction);
  }
  if (!prediction.failed_step.empty()) return would_fail(prediction.failed_step, prediction.reason);
  ConsolePrint("\twould run {}\n", QuotedName((project_dir / "build" / "rebuild.sh").native()));
  return true;
}

}  // namespace

PreviewTotals PreviewDistribution(const TargetMap& targets) {
  PreviewTotals totals;
  // By project directory, the changes that the dependents before would make.
  std::map<std::string, std::set<std::string>> made;
  for (const auto& [name, target] : targets) {
    ConsolePrint("[\033[35m{}\033[0m] {}\n", QuotedName(name),
                 QuotedName(target.project_dir.native()));
    int changes = 0;
    if (!PreviewTarget(target, made, &changes)) {
      ++totals.failing;
    } else if (changes > 0) {
      ++totals.changing;
    } else {
      ++totals.up_to_date;
    }
  }
  ConsolePrint("\nDry run: {} would change, {} up to date, {} would fail\n", totals.changing,
               totals.up_to_date, totals.failing);
  return totals;
}
