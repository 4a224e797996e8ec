#include "dry_run.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "console.h"
#include "quick_check_record.h"
#include "quoted_name.h"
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

// What names one project directory however it is written ("/p/d0", "/p/d0/",
// a link to it): its device and inode, or, while it does not exist, its
// normal absolute form.
std::string ProjectIdentity(const fs::path& project_dir) {
  struct stat status {};
  const fs::path directory = project_dir.empty() ? fs::path(".") : project_dir;
  if (::stat(directory.c_str(), &status) == 0) {
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  }
  std::error_code error;
  fs::path absolute = fs::absolute(directory, error).lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  return absolute.string();
}

// The preview of one dependent. False when a step would fail; `changes`
// counts the lines of things that would be written or removed. Changes that
// an earlier dependent with the same project directory would already have
// made (`made`) are not made again.
bool PreviewTarget(const fs::path& project_dir, std::set<std::string>& made, int* changes) {
  std::error_code error;
  if (!fs::exists(project_dir.empty() ? fs::path(".") : project_dir, error)) {
    ConsolePrint("\tno project directory: a run would create {}\n",
                 QuotedName(project_dir.native()));
  }

  // What the last run remembered spares reading unchanged files; nothing is stored.
  const QuickCheckRecord record = LoadRecord(project_dir);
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
    PredictRebuild(project_dir, &prediction);
  }
  if (!prediction.failed_step.empty()) {
    ConsolePrint("\t\033[31mwould fail to {}: {}\033[0m\n", prediction.failed_step,
                 prediction.reason);
    return false;
  }
  ConsolePrint("\twould run {}\n", QuotedName((project_dir / "build" / "rebuild.sh").native()));
  return true;
}

}  // namespace

PreviewTotals PreviewDistribution(const TargetMap& targets) {
  PreviewTotals totals;
  // By project directory, the changes that the dependents before would make.
  std::map<std::string, std::set<std::string>> made;
  for (const auto& [name, project_dir] : targets) {
    ConsolePrint("[\033[35m{}\033[0m] {}\n", QuotedName(name), QuotedName(project_dir.native()));
    int changes = 0;
    if (!PreviewTarget(project_dir, made[ProjectIdentity(project_dir)], &changes)) {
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
