#include "step_prediction.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <system_error>

#include "directory_clear.h"
#include "effective_access.h"
#include "file_replace.h"
#include "header_mirror.h"
#include "library_sync.h"
#include "rebuild_script.h"

namespace fs = std::filesystem;

namespace {

enum class EntryKind { kDirectory, kFile, kOther };

// An entry of a header directory before a run, or after it.
struct Entry {
  EntryKind kind = EntryKind::kOther;
  bool current = false;  // a file that holds what the mirror writes, bits included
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

// The permission bits a copy of `file` gets, or -1 when `file` cannot be examined.
int Bits(const fs::path& file, bool follow) {
  struct stat status {};
  if ((follow ? ::stat(file.c_str(), &status) : ::lstat(file.c_str(), &status)) != 0) return -1;
  return static_cast<int>(status.st_mode & 07777);
}

// The header directory as it stands, with the files that a mirror would leave
// as they are (the run's own comparison, and the same permission bits).
Tree HeadersBefore(const fs::path& header_dir) {
  Tree tree;
  Walk(header_dir, "", tree);
  for (const auto& [relative, previous] : SnapshotHeaders(header_dir, HeaderSourceDir())) {
    const int bits = Bits(header_dir / relative, /*follow=*/false);
    if (bits >= 0 && bits == Bits(HeaderSourceDir() / relative, /*follow=*/true)) {
      tree[relative].current = true;
    }
  }
  return tree;
}

// The lines that tell `before` from `after`. With `mirrored`, every file in
// `after` is one the mirror wrote; without, `after` is what is left of
// `before`. An entry that went is named once, by the highest directory that
// went with it.
void AddChanges(const Tree& before, const Tree& after, bool mirrored,
                std::vector<std::string>* changes) {
  std::vector<std::string> lines;
  for (const auto& [relative, entry] : after) {
    if (!mirrored || entry.kind != EntryKind::kFile) continue;
    const auto old = before.find(relative);
    if (old == before.end()) {
      lines.push_back("A kavowsc/" + relative);
    } else if (old->second.kind != EntryKind::kFile || !old->second.current) {
      lines.push_back("M kavowsc/" + relative);
    }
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

// The mirror into the emptied `header_dir`, file by file as the run copies
// them: a file whose source cannot be read stops it, and so does, at the first
// file, a header directory that takes no new entries. `after` gets the files
// written before the end.
void PredictMirror(const fs::path& header_dir, Tree& after, StepPrediction* prediction) {
  std::vector<std::string> files;
  std::string listing_error;
  const bool listed = ListMirrorFiles(HeaderSourceDir(), &files, &listing_error);
  const std::error_code writable = CreateAccess(header_dir);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& relative = files[i];
    const std::size_t slash = relative.find('/');
    // The first file makes the first directory, or the first entry, in the header directory.
    if (i == 0 && writable && slash != std::string::npos) {
      Fail(prediction, "copy headers",
           (header_dir / relative.substr(0, slash)).string() +
               ": cannot create: " + writable.message());
      return;
    }
    // Its directories are made before it is read.
    for (std::string_view parent = Parent(relative); !parent.empty(); parent = Parent(parent)) {
      after[std::string(parent)] = {EntryKind::kDirectory, false};
    }
    const fs::path source = HeaderSourceDir() / relative;
    if (const std::error_code error = ReadAccess(source)) {
      Fail(prediction, "copy headers", source.string() + ": cannot read: " + error.message());
      return;
    }
    if (i == 0 && writable) {
      Fail(prediction, "copy headers",
           (header_dir / relative).string() + ": cannot write: " + writable.message());
      return;
    }
    after[relative] = {EntryKind::kFile, true};
  }
  if (!listed) Fail(prediction, "copy headers", listing_error);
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

void PredictHeaders(const fs::path& header_dir, StepPrediction* prediction) {
  // A header directory that is, holds or lies inside the core's own header
  // tree is never emptied.
  if (std::string overlap = OverlapReason(header_dir); !overlap.empty()) {
    Fail(prediction, "clear", std::move(overlap));
    return;
  }
  const Tree before = HeadersBefore(header_dir);
  std::vector<std::string> removed;
  std::string err;
  if (!ForeseeClear(header_dir, &removed, &err)) {
    Tree after = before;
    for (const std::string& relative : removed) after.erase(relative);
    AddChanges(before, after, /*mirrored=*/false, &prediction->changes);
    Fail(prediction, "clear", err);
    return;
  }
  Tree after;
  PredictMirror(header_dir, after, prediction);
  AddChanges(before, after, /*mirrored=*/true, &prediction->changes);
}

void PredictLibraries(const fs::path& library_dir, StepPrediction* prediction) {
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
      Fail(prediction, "copy libraries",
           library_dir.string() + ": cannot create: " + error.message());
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
  comparison.Start(/*digests=*/false);
  const std::error_code writable = CreateAccess(library_dir);
  for (std::size_t i = 0; i < comparison.size(); ++i) {
    LibraryChange change = LibraryChange::kNone;
    if (!comparison.Decide(i, &change, &err)) {
      Fail(prediction, "copy libraries", err);
      break;
    }
    if (change == LibraryChange::kNone) continue;
    if (const std::error_code error = ReadAccess(comparison.library(i))) {
      Fail(prediction, "copy libraries",
           comparison.library(i).string() + ": cannot read: " + error.message());
      break;
    }
    // A copy in a sticky directory that belongs to someone else cannot be replaced.
    std::error_code replace = writable;
    if (!replace && ::lstat(comparison.copy(i).c_str(), &status) == 0) {
      replace = RemoveAccess(comparison.copy(i));
    }
    if (replace) {
      Fail(prediction, "copy libraries",
           comparison.copy(i).string() + ": cannot write: " + replace.message());
      break;
    }
    lines.push_back((change == LibraryChange::kAdd ? "A so/" : "M so/") +
                    comparison.library(i).filename().string());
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
  if (ReadAccess(script)) Fail(prediction, "rebuild", script.string() + ": exited with status 126");
}
