/*
 * Records a directory's entries with lstat, keyed by path relative to it, and compares two such
 * records to list files a step added or modified and entries it deleted. Of builds a record
 * through Add, which recurses into subdirectories when asked. ChangesTo walks the later record for
 * "A" and "M" lines, then the earlier one for "D" lines, and sorts all of them by path.
 */
#include "run_changes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace fs = std::filesystem;

namespace {

// "a/b/c.h" gives "a/b"; a top-level name gives an empty view.
std::string_view Parent(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

struct DirectoryCloser {
  // Closes the listing whenever the owning pointer leaves scope, the early return included.
  void operator()(DIR* directory) const { closedir(directory); }
};

}  // namespace

// Only two regular files can match; any other kind differs, so an entry replaced by a file is
// reported as "M".
bool DirectoryState::Entry::SameFile(const Entry& other) const {
  return file && other.file && device == other.device && inode == other.inode &&
         change_seconds == other.change_seconds && change_nanoseconds == other.change_nanoseconds;
}

DirectoryState DirectoryState::Of(const fs::path& directory, bool recursive) {
  DirectoryState state;
  state.Add(directory, "", recursive);
  return state;
}

void DirectoryState::Add(const fs::path& directory, const std::string& relative, bool recursive) {
  const std::unique_ptr<DIR, DirectoryCloser> listing(
      ::opendir(directory.empty() ? "." : directory.c_str()));
  if (listing == nullptr) return;
  // readdir is safe here: each listing is read by one thread only.
  while (const dirent* found = ::readdir(listing.get())) {  // NOLINT(concurrency-mt-unsafe)
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = directory / name;
    struct stat status {};
    // Entries that vanish between readdir and lstat are skipped.
    if (::lstat(path.c_str(), &status) != 0) continue;
    Entry entry;
    entry.directory = S_ISDIR(status.st_mode);
    entry.file = S_ISREG(status.st_mode);
    entry.device = status.st_dev;
    entry.inode = status.st_ino;
    entry.change_seconds = status.st_ctim.tv_sec;
    entry.change_nanoseconds = status.st_ctim.tv_nsec;
    const std::string below =
        relative.empty() ? std::string(name) : relative + "/" + std::string(name);
    // Keyed by the full relative path, so a directory sorts before everything below it.
    entries_[below] = entry;
    if (recursive && entry.directory) Add(path, below, recursive);
  }
}

std::vector<std::string> DirectoryState::ChangesTo(const DirectoryState& after,
                                                   std::string_view prefix) const {
  std::vector<std::string> lines;
  const std::string added = "A " + std::string(prefix);
  const std::string modified = "M " + std::string(prefix);
  const std::string removed = "D " + std::string(prefix);
  for (const auto& [relative, entry] : after.entries_) {
    // Only regular files give "A" or "M"; new directories and links are not listed themselves.
    if (!entry.file) continue;
    const auto was = entries_.find(relative);
    if (was == entries_.end()) {
      lines.push_back(added + relative);
    } else if (!was->second.SameFile(entry)) {
      lines.push_back(modified + relative);
    }
  }
  for (const auto& [relative, entry] : entries_) {
    const auto now = after.entries_.find(relative);
    // A directory made where something else stood replaces it; an entry
    // replaced by a file is that file's "M".
    const bool gone = now == after.entries_.end() || (!entry.directory && now->second.directory);
    if (!gone) continue;
    const std::string parent(Parent(relative));
    if (!parent.empty()) {
      const auto holder = after.entries_.find(parent);
      // A removal is listed only when its parent still stands as a directory: when "old" is
      // deleted with everything in it, "old" gives "D old/" and "old/a.h" is skipped because "old"
      // is gone.
      if (holder == after.entries_.end() || !holder->second.directory) continue;
    }
    lines.push_back(removed + relative + (entry.directory ? "/" : ""));
  }
  // Compares what follows "A ", "M " or "D ", so lines come in path order whatever their kind.
  std::sort(lines.begin(), lines.end(),
            [](const std::string& a, const std::string& b) { return a.substr(2) < b.substr(2); });
  return lines;
}
