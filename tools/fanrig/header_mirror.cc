#include "header_mirror.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "built_in_paths.h"
#include "file_descriptor.h"
#include "progress_display.h"
#include "system_error_text.h"

namespace fs = std::filesystem;

namespace {

// The elements of `path` without the empty one that a trailing separator adds.
std::vector<fs::path> Elements(const fs::path& path) {
  std::vector<fs::path> elements;
  for (const fs::path& element : path) {
    if (!element.empty()) elements.push_back(element);
  }
  return elements;
}

// True when `inner` is `outer` or lies below it, compared element by element
// (so "/srv/www2" is not inside "/srv/www"). Both must be in normal form.
bool IsSameOrInside(const fs::path& inner, const fs::path& outer) {
  const std::vector<fs::path> inner_elements = Elements(inner);
  const std::vector<fs::path> outer_elements = Elements(outer);
  if (outer_elements.size() > inner_elements.size()) return false;
  for (std::size_t i = 0; i < outer_elements.size(); ++i) {
    if (inner_elements[i] != outer_elements[i]) return false;
  }
  return true;
}

// `path` made absolute, with every symbolic link of its existing part resolved
// and "." and ".." removed. A second resolution catches a link that only comes
// into reach once a ".." after a missing element has been removed. Empty when
// resolution fails.
fs::path Resolved(const fs::path& path, std::error_code& error) {
  fs::path resolved = fs::absolute(path, error);
  for (int round = 0; round < 2 && !error; ++round) {
    resolved = fs::weakly_canonical(resolved, error);
  }
  if (error) return {};
  return resolved;
}

std::string Joined(const std::string& directory, const fs::path& name) {
  return directory.empty() ? name.string() : directory + "/" + name.string();
}

// The regular files of a source tree, listed once: the count for the progress
// bar and the order of the copies both come from here.
struct SourceTree {
  struct Directory {
    std::string relative;  // "" for the root
    std::size_t parent = 0;
    bool created = false;
  };
  struct File {
    fs::path path;
    std::string relative;
    std::size_t directory = 0;
    bool link = false;
  };
  std::vector<Directory> directories;
  std::vector<File> files;
};

// Adds the regular files below `directory` (index `index` of tree.directories)
// to `tree`, depth first in listing order. Links to directories are not
// descended into; a dangling link, or an entry that vanished, is passed over.
bool ListTree(const fs::path& directory, std::size_t index, SourceTree& tree, std::string* err) {
  std::error_code error;
  fs::directory_iterator entry(directory, error);
  for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
    // The types come from the listing where it gives them; only a link's
    // target is looked up. A dangling link, or an entry that vanished, is no file.
    const bool link = entry->is_symlink(error);
    const bool directory = !error && !link && entry->is_directory(error);
    const bool regular = !error && !directory && entry->is_regular_file(error);
    if (error == std::errc::no_such_file_or_directory) {
      error.clear();
      continue;
    }
    if (error) {
      *err = entry->path().string() + ": cannot read: " + error.message();
      return false;
    }
    const std::string relative = Joined(tree.directories[index].relative, entry->path().filename());
    if (directory) {
      tree.directories.push_back({relative, index, false});
      if (!ListTree(entry->path(), tree.directories.size() - 1, tree, err)) return false;
      continue;
    }
    if (regular) tree.files.push_back({entry->path(), relative, index, link});
  }
  if (error) {
    *err = directory.string() + ": cannot list: " + error.message();
    return false;
  }
  return true;
}

// Creates the destination directory of tree.directories[index] and its
// parents, once each; an existing directory (or link to one) is fine. Only
// parents of copied files are made, so directories without files stay absent.
bool EnsureDirectory(SourceTree& tree, std::size_t index, const fs::path& destination,
                     std::string* err) {
  SourceTree::Directory& directory = tree.directories[index];
  if (directory.created) return true;
  if (index == 0) {
    std::error_code error;
    fs::create_directories(destination, error);
    if (error) {
      *err = destination.string() + ": cannot create: " + error.message();
      return false;
    }
  } else {
    if (!EnsureDirectory(tree, directory.parent, destination, err)) return false;
    const fs::path path = destination / directory.relative;
    if (::mkdir(path.c_str(), 0777) != 0) {
      // A directory (or a link to one) already there is used as it is.
      const int error = errno;
      struct stat status {};
      if (error != EEXIST || ::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        *err = path.string() + ": cannot create: " + SystemErrorText(error);
        return false;
      }
    }
  }
  directory.created = true;
  return true;
}

// Whether `a` and `b`, both regular files of `size` bytes, hold the same
// bytes. Reads stop at `size`: that the source kept its size (and so gained
// nothing past it) is checked afterwards through its identity.
bool SameContent(int a, int b, std::uint64_t size) {
  // One pair per thread (dependents may be handled side by side), kept
  // between calls: buffers that stay in the processor's cache make the
  // comparison cheap.
  static thread_local std::array<char, std::size_t{64} * 1024> a_buffer, b_buffer;
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(a_buffer.size(), size - done));
    const ssize_t a_got = ::read(a, a_buffer.data(), want);
    if (a_got <= 0) return false;
    const std::size_t got = static_cast<std::size_t>(a_got);
    if (::read(b, b_buffer.data(), got) != a_got ||
        std::memcmp(a_buffer.data(), b_buffer.data(), got) != 0) {
      return false;
    }
    done += got;
  }
  return true;
}

// Adds the files below `directory` that equal their counterparts below
// `source` to `snapshot` (see SnapshotHeaders), and, given `entries`, every
// entry met there with whether it is a directory (not a link to one).
void SnapshotDirectory(const fs::path& directory, const std::string& relative_dir,
                       const fs::path& source, HeaderSnapshot& snapshot,
                       std::vector<std::pair<std::string, bool>>* entries) {
  std::error_code error;
  fs::directory_iterator entry(directory, error);
  for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
    // A link or any other non-regular entry never counts as an unchanged file.
    const bool link = entry->is_symlink(error);
    const bool directory = !error && !link && entry->is_directory(error);
    const bool regular = !error && !link && !directory && entry->is_regular_file(error);
    if (error) return;
    if (entries == nullptr && !directory && !regular) continue;
    const std::string relative = Joined(relative_dir, entry->path().filename());
    if (entries != nullptr) entries->emplace_back(relative, directory);
    if (directory) {
      SnapshotDirectory(entry->path(), relative, source, snapshot, entries);
      continue;
    }
    if (!regular) continue;
    const FileDescriptor source_fd(::open((source / relative).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat source_status {};
    if (!source_fd.valid() || ::fstat(source_fd.get(), &source_status) != 0 ||
        !S_ISREG(source_status.st_mode)) {
      continue;
    }
    const FileDescriptor old_fd(::open(entry->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat old_status {};
    if (!old_fd.valid() || ::fstat(old_fd.get(), &old_status) != 0 ||
        !S_ISREG(old_status.st_mode) || old_status.st_size != source_status.st_size) {
      continue;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(source_status.st_size);
    struct stat source_after {};
    if (SameContent(old_fd.get(), source_fd.get(), size) &&
        ::fstat(source_fd.get(), &source_after) == 0 &&
        FileIdentity(source_after) == FileIdentity(source_status)) {
      snapshot.emplace(relative, PreviousFile{old_status.st_mtim, FileIdentity(source_status)});
    }
  }
}

// Whether `source` can be mirrored at all; otherwise `err` says why.
bool CheckSourceDirectory(const fs::path& source, std::string* err) {
  std::error_code error;
  if (fs::is_directory(source, error)) return true;
  *err = source.string() + ": cannot mirror: " +
         (error ? error.message()
                : std::make_error_code(fs::exists(source, error)
                                           ? std::errc::not_a_directory
                                           : std::errc::no_such_file_or_directory)
                      .message());
  return false;
}

// Whether the linked `file` of `source` resolves inside the source tree, which
// `resolved_source` holds once resolved (empty until then); otherwise `err`
// says why the file must not be followed.
bool CheckLinkInside(const fs::path& file, const fs::path& source, fs::path& resolved_source,
                     std::string* err) {
  std::error_code error;
  if (resolved_source.empty()) resolved_source = Resolved(source, error);
  const fs::path resolved_file = error ? fs::path() : fs::canonical(file, error);
  if (error) {
    *err = file.string() + ": cannot resolve: " + error.message();
    return false;
  }
  if (!IsSameOrInside(resolved_file, resolved_source)) {
    *err = file.string() + ": links outside the header tree to " + resolved_file.string();
    return false;
  }
  return true;
}

// The directory part of a relative path ("" for one at the top).
std::string_view Parent(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

}  // namespace

const fs::path& HeaderSourceDir() { return PathsInEffect().headers; }

HeaderSnapshot SnapshotHeaders(const fs::path& header_dir, const fs::path& source) {
  HeaderSnapshot snapshot;
  SnapshotDirectory(header_dir, "", source, snapshot, nullptr);
  return snapshot;
}

bool CopyAll(const fs::path& destination, const HeaderSnapshot& previous, std::string* err) {
  return MirrorTree(HeaderSourceDir(), destination, previous, err);
}

bool CopyAll(const fs::path& destination, std::string* err) {
  return CopyAll(destination, HeaderSnapshot(), err);
}

bool MirrorTree(const fs::path& source, const fs::path& destination, std::string* err) {
  return MirrorTree(source, destination, HeaderSnapshot(), err);
}

bool MirrorTree(const fs::path& source, const fs::path& destination, const HeaderSnapshot& previous,
                std::string* err) {
  if (!CheckSourceDirectory(source, err)) return false;

  SourceTree tree;
  tree.directories.push_back({"", 0, false});
  if (!ListTree(source, 0, tree, err)) return false;
  const std::uint64_t total = tree.files.size();
  DisplayProgressBar(0, total);

  fs::path resolved_source;
  std::uint64_t copied = 0;
  for (const SourceTree::File& file : tree.files) {
    // The copy lands at the entry's own place below the destination; a link
    // that resolves outside the source tree must not be followed at all.
    if (file.link && !CheckLinkInside(file.path, source, resolved_source, err)) return false;
    if (!EnsureDirectory(tree, file.directory, destination, err)) return false;
    ReplaceOptions options;
    options.durable = false;
    const auto found = previous.find(file.relative);
    options.previous = found == previous.end() ? nullptr : &found->second;
    if (!ReplaceFileWithCopy(file.path, destination / file.relative, options, err)) return false;

    ++copied;
    DisplayProgressBar(copied, total);
  }
  return true;
}

bool PathsOverlap(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const fs::path resolved_a = Resolved(a, error);
  if (error) return false;
  const fs::path resolved_b = Resolved(b, error);
  if (error) return false;
  return IsSameOrInside(resolved_a, resolved_b) || IsSameOrInside(resolved_b, resolved_a);
}

std::string OverlapReason(const fs::path& header_dir) {
  if (!PathsOverlap(header_dir, HeaderSourceDir())) return "";
  return header_dir.string() + ": not emptied: it is, lies inside or contains the core's " +
         "own header tree " + HeaderSourceDir().string();
}

bool PreviewMirror(const fs::path& source, const fs::path& destination,
                   std::vector<HeaderChange>* changes, std::string* err) {
  changes->clear();
  std::vector<std::string> source_files;
  if (!ListMirrorFiles(source, &source_files, err)) return false;

  // The same comparison that decides which files keep their times in a run.
  std::vector<std::pair<std::string, bool>> entries;
  HeaderSnapshot unchanged;
  SnapshotDirectory(destination, "", source, unchanged, &entries);

  std::unordered_set<std::string_view> files;
  std::unordered_set<std::string_view> kept_directories;
  for (const std::string& file : source_files) files.insert(file);
  // Only the directories on the way to a file come back.
  for (const std::string& file : source_files) {
    for (std::string_view parent = Parent(file); !parent.empty(); parent = Parent(parent)) {
      if (!kept_directories.insert(parent).second) break;
    }
  }
  std::unordered_set<std::string_view> present;
  std::unordered_set<std::string_view> removed_directories;
  for (const auto& [relative, directory] : entries) {
    present.insert(relative);
    if (removed_directories.contains(Parent(relative))) {
      if (directory) removed_directories.insert(relative);
      continue;
    }
    if (directory && kept_directories.contains(relative)) continue;
    if (directory) removed_directories.insert(relative);
    // What stands where a file comes back is replaced by that file.
    if (files.contains(relative)) continue;
    changes->push_back({HeaderChangeKind::kRemoved, directory ? relative + "/" : relative});
  }
  for (const std::string& file : source_files) {
    if (unchanged.contains(file)) continue;
    changes->push_back(
        {present.contains(file) ? HeaderChangeKind::kChanged : HeaderChangeKind::kAdded, file});
  }
  std::sort(changes->begin(), changes->end(),
            [](const HeaderChange& a, const HeaderChange& b) { return a.relative < b.relative; });
  return true;
}

bool ListMirrorFiles(const fs::path& source, std::vector<std::string>* files, std::string* err) {
  files->clear();
  if (!CheckSourceDirectory(source, err)) return false;
  SourceTree tree;
  tree.directories.push_back({"", 0, false});
  if (!ListTree(source, 0, tree, err)) return false;
  fs::path resolved_source;
  for (const SourceTree::File& file : tree.files) {
    if (file.link && !CheckLinkInside(file.path, source, resolved_source, err)) return false;
    files->push_back(file.relative);
  }
  return true;
}
