#include "step_prediction.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <system_error>

#include "effective_access.h"
#include "file_replace.h"
#include "header_mirror.h"
#include "library_sync.h"
#include "path_reason.h"
#include "rebuild_script.h"

namespace fs = std::filesystem;

namespace {

enum class EntryKind { kDirectory, kFile, kOther };

// An entry of a header directory before a run, or after it.
struct Entry {
  EntryKind kind = EntryKind::kOther;
  bool written = false;  // a file the mirror writes (or whose bits it sets)
};
using Tree = std::map<std::string, Entry>;  // by relative path

std::string_view Parent(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

// Every entry below `directory` (links are entries, never followed), by path
// relative to the top. What cannot be listed is left out.
void Walk(const fs::path& directory, const std::string& relative, Tree& tree) {
  std::error_code error;
  fs::directory_iterator entry(directory, error);
  for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
    const std::string name =
        (relative.empty() ? "" : relative + "/") + entry->path().filename().string();
    const fs::file_status status = entry->symlink_status(error);
    if (error) return;
    const EntryKind kind = fs::is_directory(status)      ? EntryKind::kDirectory
                           : fs::is_regular_file(status) ? EntryKind::kFile
                                                         : EntryKind::kOther;
    tree[name] = {kind, false};
    if (kind == EntryKind::kDirectory) Walk(entry->path(), name, tree);
  }
}

// The header directory `before` as the foreseen mirror leaves it.
Tree HeadersAfter(const Tree& before, const HeaderForesight& foresight) {
  Tree after = before;
  for (const std::string& relative : foresight.removed) after.erase(relative);
  for (const std::string& relative : foresight.directories) {
    after[relative] = {EntryKind::kDirectory, false};
  }
  for (const std::string& relative : foresight.written) after[relative] = {EntryKind::kFile, true};
  return after;
}

// The lines that tell `before` from `after`: a file written is added or
// changed; an entry that went is named once, by the highest directory that
// went with it.
void AddChanges(const Tree& before, const Tree& after, std::vector<std::string>* changes) {
  std::vector<std::string> lines;
  for (const auto& [relative, entry] : after) {
    if (!entry.written) continue;
    lines.push_back((before.contains(relative) ? "M kavowsc/" : "A kavowsc/") + relative);
  }
  for (const auto& [relative, entry] : before) {
    const auto now = after.find(relative);
    const bool gone = now == after.end() || (entry.kind != EntryKind::kDirectory &&
                                             now->second.kind == EntryKind::kDirectory);
    if (!gone) continue;
    const std::string parent(Parent(relative));
    if (!parent.empty()) {
      const auto holder = after.find(parent);
      if (holder == after.end() || holder->second.kind != EntryKind::kDirectory) continue;
    }
    lines.push_back("D kavowsc/" + relative + (entry.kind == EntryKind::kDirectory ? "/" : ""));
  }
  std::sort(lines.begin(), lines.end(),
            [](const std::string& a, const std::string& b) { return a.substr(2) < b.substr(2); });
  changes->insert(changes->end(), lines.begin(), lines.end());
}

void Fail(StepPrediction* prediction, const char* step, std::string reason) {
  prediction->failed_step = step;
  prediction->reason = std::move(reason);
}

// The temporary files that RemoveLeftoverTemporaries() would remove from `directory`.
std::vector<std::string> LeftoverTemporaries(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator entry(directory, error);
  for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
    // Only a regular file is taken for a temporary that a killed run left.
    const std::string name = entry->path().filename().string();
    const bool regular = fs::is_regular_file(entry->symlink_status(error));
    if (error) return names;
    if (regular && IsTemporaryName(name) && !RemoveAccess(entry->path())) names.push_back(name);
  }
  return names;
}

}  // namespace

void PredictHeaders(const fs::path& header_dir, const QuickCheckRecord& record,
                    StepPrediction* prediction) {
  // A header directory that is, holds or lies inside the core's own header
  // tree is never emptied.
  if (std::string overlap = OverlapReason(header_dir); !overlap.empty()) {
    Fail(prediction, "clear", std::move(overlap));
    return;
  }
  Tree before;
  Walk(header_dir, "", before);
  // The run's own mirror takes every decision; it only asks instead of acting.
  HeaderForesight foresight;
  HeaderMirror mirror(HeaderSourceDir(), header_dir, &foresight);
  // What the mirror remembers is thrown away with this copy.
  QuickCheckRecord unsaved = record;
  std::string err;
  const char* failed_step = nullptr;
  if (!mirror.Prune(&err)) {
    failed_step = "clear";
  } else if (!mirror.Update(&unsaved, &err)) {
    failed_step = "copy headers";
  }
  AddChanges(before, HeadersAfter(before, foresight), &prediction->changes);
  if (failed_step != nullptr) Fail(prediction, failed_step, err);
}

void PredictLibraries(const fs::path& library_dir, const QuickCheckRecord& record,
                      StepPrediction* prediction) {
  std::string err;
  if (!CheckLibrarySource(LibrarySourceDir(), &err)) {
    Fail(prediction, "copy libraries", err);
    return;
  }
  std::vector<std::string> lines;
  const auto finish = [&] {
    std::sort(lines.begin(), lines.end(),
              [](const std::string& a, const std::string& b) { return a.substr(2) < b.substr(2); });
    prediction->changes.insert(prediction->changes.end(), lines.begin(), lines.end());
  };
  // Made, with its parents, only when it is not there (a file there is left to the copies).
  struct stat status {};
  if (::stat(library_dir.c_str(), &status) != 0) {
    if (const std::error_code error = CreateDirectoriesAccess(library_dir)) {
      Fail(prediction, "copy libraries", PathReason(library_dir, "cannot create", error.message()));
      return;
    }
  }
  for (const std::string& name : LeftoverTemporaries(library_dir)) lines.push_back("D so/" + name);

  LibraryComparison comparison;
  if (!comparison.List(LibrarySourceDir(), library_dir, &err)) {
    finish();
    Fail(prediction, "copy libraries", err);
    return;
  }
  comparison.Start(/*digests=*/false, &record);
  const std::error_code writable = CreateAccess(library_dir);
  for (std::size_t i = 0; i < comparison.size(); ++i) {
    LibraryChange change = LibraryChange::kNone;
    if (!comparison.Decide(i, &change, &err)) {
      Fail(prediction, "copy libraries", err);
      break;
    }
    if (change == LibraryChange::kNone) continue;
    // A versioned link is made anew, never read.
    const std::error_code unreadable = comparison.link_target(i) == nullptr
                                           ? ReadAccess(comparison.library(i))
                                           : std::error_code();
    if (const std::error_code error = unreadable) {
      Fail(prediction, "copy libraries",
           PathReason(comparison.library(i), "cannot read", error.message()));
      break;
    }
    // A copy in a sticky directory that belongs to someone else cannot be replaced.
    std::error_code replace = writable;
    if (!replace && ::lstat(comparison.copy(i).c_str(), &status) == 0) {
      replace = RemoveAccess(comparison.copy(i));
    }
    if (replace) {
      Fail(prediction, "copy libraries",
           PathReason(comparison.copy(i), "cannot write", replace.message()));
      break;
    }
    lines.push_back((change == LibraryChange::kAdd ? "A so/" : "M so/") +
                    comparison.library(i).filename().string());
  }
  // The versioned entries the core no longer has that a run put there go last.
  for (const fs::path& stale :
       prediction->failed_step.empty() ? comparison.Stale(&record) : std::vector<fs::path>()) {
    if (const std::error_code error = RemoveAccess(stale)) {
      Fail(prediction, "copy libraries", PathReason(stale, "cannot remove", error.message()));
      break;
    }
    lines.push_back("D so/" + stale.filename().string());
  }
  finish();
}

void PredictRebuild(const fs::path& project_dir, StepPrediction* prediction) {
  std::string err;
  if (!CheckRebuildScript(project_dir, &err)) {
    Fail(prediction, "rebuild", err);
    return;
  }
  // bash reads the script itself: one it may not read ends with status 126.
  const fs::path script = project_dir / "build" / "rebuild.sh";
  if (ReadAccess(script)) Fail(prediction, "rebuild", PathReason(script, "exited with status 126"));
}
