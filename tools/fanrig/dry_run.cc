#include "dry_run.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "console.h"
#include "directory_clear.h"
#include "header_mirror.h"
#include "library_sync.h"
#include "quick_check_record.h"
#include "rebuild_script.h"

namespace fs = std::filesystem;

namespace {

// One line of a dependent's changes, in the order people read a tree.
void PrintChange(char kind, std::string_view path) {
  switch (kind) {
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

char Letter(HeaderChangeKind kind) {
  switch (kind) {
    case HeaderChangeKind::kAdded:
      return 'A';
    case HeaderChangeKind::kChanged:
      return 'M';
    case HeaderChangeKind::kRemoved:
      break;
  }
  return 'D';
}

// Where a step would fail, and why (the reason a run gives on standard error).
void PrintFailure(std::string_view step, const std::string& reason) {
  ConsolePrint("\t\033[31mwould fail to {}: {}\033[0m\n", step, reason);
}

// The preview of one dependent. False when a step would fail; `changes` counts
// the lines of things that would be written or removed.
bool PreviewTarget(const fs::path& project_dir, int* changes) {
  const fs::path header_dir = project_dir / "kavowsc";
  const fs::path library_dir = project_dir / "so";
  std::string err;

  std::error_code error;
  if (!fs::exists(project_dir.empty() ? fs::path(".") : project_dir, error)) {
    ConsolePrint("\tno project directory: a run would create {}\n", project_dir.native());
  }

  // The clear.
  err = OverlapReason(header_dir);
  bool exists = false;
  if (!err.empty() || !CheckClearable(header_dir, &exists, &err)) {
    PrintFailure("clear", err);
    return false;
  }

  // The header mirror.
  std::vector<HeaderChange> header_changes;
  // What the last run remembered spares reading unchanged files; nothing is stored.
  const QuickCheckRecord record = LoadRecord(project_dir);
  if (!PreviewMirror(HeaderSourceDir(), header_dir, &header_changes, &err, &record)) {
    PrintFailure("copy headers", err);
    return false;
  }
  for (const HeaderChange& change : header_changes) {
    PrintChange(Letter(change.kind), "kavowsc/" + change.relative);
  }
  *changes += static_cast<int>(header_changes.size());

  // The libraries, decided as a run decides them.
  LibraryComparison comparison;
  if (!CheckLibrarySource(LibrarySourceDir(), &err) ||
      !comparison.List(LibrarySourceDir(), library_dir, &err)) {
    PrintFailure("copy libraries", err);
    return false;
  }
  comparison.Start(/*digests=*/false, &record);
  std::vector<std::pair<std::string, char>> library_changes;
  bool libraries_failed = false;
  for (std::size_t i = 0; i < comparison.size(); ++i) {
    LibraryChange change = LibraryChange::kNone;
    if (!comparison.Decide(i, &change, &err)) {
      libraries_failed = true;
      break;
    }
    if (change != LibraryChange::kNone) {
      library_changes.emplace_back(comparison.library(i).filename().native(),
                                   change == LibraryChange::kAdd ? 'A' : 'M');
    }
  }
  std::sort(library_changes.begin(), library_changes.end());
  for (const auto& [name, letter] : library_changes) PrintChange(letter, "so/" + name);
  *changes += static_cast<int>(library_changes.size());
  if (libraries_failed) {
    PrintFailure("copy libraries", err);
    return false;
  }

  if (*changes == 0) ConsolePrint("\tup to date\n");
  if (!CheckRebuildScript(project_dir, &err)) {
    PrintFailure("rebuild", err);
    return false;
  }
  ConsolePrint("\twould run {}\n", (project_dir / "build" / "rebuild.sh").native());
  return true;
}

}  // namespace

PreviewTotals PreviewDistribution(const TargetMap& targets) {
  PreviewTotals totals;
  for (const auto& [name, project_dir] : targets) {
    ConsolePrint("[\033[35m{}\033[0m] {}\n", name, project_dir.native());
    int changes = 0;
    if (!PreviewTarget(project_dir, &changes)) {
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
