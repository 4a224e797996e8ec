#include "header_mirror.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "built_in_paths.h"
#include "directory_clear.h"
#include "directory_listing.h"
#include "effective_access.h"
#include "file_descriptor.h"
#include "file_replace.h"
#include "path_reason.h"
#include "progress_display.h"
#include "quoted_name.h"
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

std::string Joined(std::string_view directory, std::string_view name) {
  std::string joined;
  joined.reserve(directory.size() + 1 + name.size());
  if (!directory.empty()) joined.append(directory).append(1, '/');
  return joined.append(name);
}

// The regular files of a source tree, listed once: the count for the progress
// bar and the order of the copies both come from here.
struct SourceTree {
  struct Directory {
    std::string relative;  // "" for the root
    std::size_t parent = 0;
    bool created = false;
    bool fresh = false;  // foreseen: not there after the prune, so made anew
  };
  struct File {
    std::string relative;
    std::size_t directory = 0;
    bool link = false;
  };
  std::vector<Directory> directories;
  std::vector<File> files;
};

// Where a file of the tree below `root` lies.
fs::path PathOf(const fs::path& root, const SourceTree::File& file) { return root / file.relative; }

// Adds the regular files below `directory`, open as `directory_fd` (index
// `index` of tree.directories), to `tree`, depth first in listing order.
// Links to directories are not descended into; a dangling link, or an entry
// that vanished, is passed over.
bool ListTreeBelow(int directory_fd, const fs::path& directory, std::size_t index, SourceTree& tree,
                   std::string* err) {
  bool listed = true;
  const int error = ForEachEntry(directory_fd, [&](std::string_view name, EntryType type) {
    bool regular = type == EntryType::kRegular;
    const bool link = type == EntryType::kLink;
    if (link) {
      // Only a link's target is looked up.
      struct stat status {};
      if (::fstatat(directory_fd, name.data(), &status, 0) != 0) {
        if (errno == ENOENT) return true;
        *err = PathReason(directory / name, "cannot read", SystemErrorText(errno));
        return listed = false;
      }
      regular = S_ISREG(status.st_mode);
    }
    if (type == EntryType::kDirectory) {
      tree.directories.push_back({Joined(tree.directories[index].relative, name), index});
      // A directory listed is never taken for a link put in its place since.
      const FileDescriptor below(
          ::openat(directory_fd, name.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
      if (!below.valid()) {
        *err = PathReason(directory / name, "cannot list", SystemErrorText(errno));
        return listed = false;
      }
      return listed = ListTreeBelow(below.get(), directory / name, tree.directories.size() - 1,
                                    tree, err);
    }
    if (regular)
      tree.files.push_back({Joined(tree.directories[index].relative, name), index, link});
    return true;
  });
  if (listed && error != 0) {
    *err = PathReason(directory, "cannot list", SystemErrorText(error));
    return false;
  }
  return listed;
}

// Lists the source tree `source` into `tree`, which it starts afresh.
bool ListTree(const fs::path& source, SourceTree& tree, std::string* err) {
  tree = SourceTree();
  tree.directories.push_back({"", 0});
  const FileDescriptor root(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    *err = PathReason(source, "cannot list", SystemErrorText(errno));
    return false;
  }
  return ListTreeBelow(root.get(), source, 0, tree, err);
}

// Creates the destination directory of tree.directories[index] and its
// parents, once each; an existing directory is fine (the top may be a link to
// one). Only parents of copied files are made, so directories without files
// stay absent. Given `foresight`, nothing is made: a directory that is not
// there once the foreseen entries `gone` are removed is noted as made, where
// the effective user may make it.
bool EnsureDirectory(SourceTree& tree, std::size_t index, const fs::path& destination,
                     HeaderForesight* foresight, const std::unordered_set<std::string>& gone,
                     std::string* err) {
  SourceTree::Directory& directory = tree.directories[index];
  if (directory.created) return true;
  if (index == 0) {
    // A foreseen mirror's prune has foreseen the top.
    std::error_code error;
    if (foresight == nullptr) fs::create_directories(destination, error);
    if (error) {
      *err = PathReason(destination, "cannot create", error.message());
      return false;
    }
  } else {
    if (!EnsureDirectory(tree, directory.parent, destination, foresight, gone, err)) {
      return false;
    }
    const fs::path path = destination / directory.relative;
    struct stat status {};
    if (foresight != nullptr) {
      const bool parent_fresh = tree.directories[directory.parent].fresh;
      const bool present = !parent_fresh && !gone.contains(directory.relative) &&
                           ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
      const std::error_code error =
          present || parent_fresh ? std::error_code() : CreateAccess(path.parent_path());
      if (error) {
        *err = PathReason(path, "cannot create", error.message());
        return false;
      }
      if (!present) {
        directory.fresh = true;
        foresight->directories.push_back(directory.relative);
      }
    } else if (::mkdir(path.c_str(), 0777) != 0) {
      // A directory already there is used as it is; a link is never followed,
      // so that nothing is written outside the destination.
      const int error = errno;
      if (error != EEXIST || ::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        *err = PathReason(path, "cannot create", SystemErrorText(error));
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

// Whether the regular file `copy` (never followed) holds the bytes of the
// regular file `source` (a link followed), both staying the very same files
// while they are read; then `source_identity` and `copy_identity` are theirs.
bool SameBytes(const fs::path& source, const fs::path& copy, FileIdentity* source_identity,
               FileIdentity* copy_identity) {
  const FileDescriptor source_fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat source_status {};
  if (!source_fd.valid() || ::fstat(source_fd.get(), &source_status) != 0 ||
      !S_ISREG(source_status.st_mode)) {
    return false;
  }
  const FileDescriptor copy_fd(
      ::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat copy_status {};
  if (!copy_fd.valid() || ::fstat(copy_fd.get(), &copy_status) != 0 ||
      !S_ISREG(copy_status.st_mode) || copy_status.st_size != source_status.st_size) {
    return false;
  }
  struct stat source_after {};
  struct stat copy_after {};
  if (!SameContent(copy_fd.get(), source_fd.get(),
                   static_cast<std::uint64_t>(source_status.st_size)) ||
      ::fstat(source_fd.get(), &source_after) != 0 || ::fstat(copy_fd.get(), &copy_after) != 0 ||
      !(FileIdentity(source_after) == FileIdentity(source_status)) ||
      !(FileIdentity(copy_after) == FileIdentity(copy_status))) {
    return false;
  }
  *source_identity = FileIdentity(source_status);
  *copy_identity = FileIdentity(copy_status);
  return true;
}

// The key of a header's pair in a dependent's record, written into `key`
// (a buffer a caller may reuse from header to header).
const std::string& HeaderKey(std::string_view relative, std::string& key) {
  return key.assign("h:").append(relative);
}

// Whether `source` can be mirrored at all; otherwise `err` says why.
bool CheckSourceDirectory(const fs::path& source, std::string* err) {
  std::error_code error;
  if (fs::is_directory(source, error)) return true;
  if (!error) {
    std::error_code ignored;
    error =
        std::make_error_code(fs::exists(source, ignored) ? std::errc::not_a_directory
                                                         : std::errc::no_such_file_or_directory);
  }
  *err = PathReason(source, "cannot mirror", error.message());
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
    *err = PathReason(file, "cannot resolve", error.message());
    return false;
  }
  if (!IsSameOrInside(resolved_file, resolved_source)) {
    *err =
        PathReason(file, "links outside the header tree to " + QuotedName(resolved_file.native()));
    return false;
  }
  return true;
}

// The last element of a relative path.
std::string_view Name(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

// The status of `name` (the last element of `relative`, so ending in a NUL)
// in the open directory `directory`, or of `root`/`relative` when the
// directory could not be opened. True on success.
bool StatAt(int directory, std::string_view name, const fs::path& root, std::string_view relative,
            struct stat* status, int flags) {
  return directory >= 0 ? ::fstatat(directory, name.data(), status, flags) == 0
                        : ::fstatat(AT_FDCWD, (root / relative).c_str(), status, flags) == 0;
}

// Whether `file` of `source` resolves inside the source tree (see CheckLinkInside), for every link
// of `tree`.
bool LinksInside(const SourceTree& tree, const fs::path& source, std::string* err) {
  fs::path resolved_source;
  for (const SourceTree::File& file : tree.files) {
    if (file.link && !CheckLinkInside(PathOf(source, file), source, resolved_source, err))
      return false;
  }
  return true;
}

}  // namespace

struct HeaderMirror::Plan {
  SourceTree tree;
  std::string source_err;  // not empty: the source cannot be mirrored, for this reason
  bool links_inside = true;
  std::unordered_set<std::string_view> files;
  // The directories on the way to a file, with their places in tree.directories.
  std::unordered_map<std::string_view, std::size_t> directories;
  std::unordered_set<std::string> gone;  // foreseen: the entries the prune removes
  std::string key;                       // the record's key of the file at hand
};

HeaderMirror::HeaderMirror(fs::path source, fs::path destination, HeaderForesight* foresight)
    : source_(std::move(source)), destination_(std::move(destination)), foresight_(foresight) {}

HeaderMirror::~HeaderMirror() = default;

bool HeaderMirror::Prune(std::string* err) {
  bool exists = false;
  if (!CheckClearable(destination_, &exists, err)) return false;
  plan_ = std::make_unique<Plan>();
  SourceTree& tree = plan_->tree;
  std::string link_err;
  const bool mirrorable = CheckSourceDirectory(source_, &plan_->source_err) &&
                          ListTree(source_, tree, &plan_->source_err);
  plan_->links_inside = mirrorable && LinksInside(tree, source_, &link_err);
  if (tree.directories.empty()) tree.directories.push_back({"", 0});
  // A directory made now holds nothing to prune.
  tree.directories[0].fresh = !exists;
  // When the mirror is bound to fail, what stays is what a clear and a copy
  // that stops at the same file leave: the directory is emptied.
  if (!plan_->links_inside) {
    if (foresight_ == nullptr) return ClearDirectory(destination_, err);
    const bool cleared = ForeseeClear(destination_, &foresight_->removed, err);
    plan_->gone.insert(foresight_->removed.begin(), foresight_->removed.end());
    return cleared;
  }
  if (!exists && !MakeDirectories(destination_, foresight_ != nullptr, err)) return false;
  for (const SourceTree::File& file : tree.files) {
    plan_->files.insert(file.relative);
    for (std::size_t index = file.directory; index != 0; index = tree.directories[index].parent) {
      if (!plan_->directories.emplace(tree.directories[index].relative, index).second) break;
    }
  }
  if (foresight_ != nullptr && !exists) return true;
  // The top may be a link, as for the clear; below it none is followed.
  const FileDescriptor top(::open(destination_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) {
    *err = PathReason(destination_, "cannot list", SystemErrorText(errno));
    return false;
  }
  return PruneDirectory(top.get(), destination_, "", err);
}

bool HeaderMirror::PruneDirectory(int directory_fd, const fs::path& directory,
                                  const std::string& relative_dir, std::string* err) {
  bool pruned = true;
  // The types come from the listing; a link is never taken for what it points to.
  const int error = ForEachEntry(directory_fd, [&](std::string_view name, EntryType type) {
    const std::string relative = Joined(relative_dir, name);
    if (type == EntryType::kRegular && plan_->files.contains(relative)) return true;
    const auto kept = type == EntryType::kDirectory ? plan_->directories.find(relative)
                                                    : plan_->directories.end();
    if (kept != plan_->directories.end()) {
      // Already there: the copy does not make it again.
      if (foresight_ == nullptr) plan_->tree.directories[kept->second].created = true;
      const FileDescriptor below(
          ::openat(directory_fd, name.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
      if (!below.valid()) {
        *err = PathReason(directory / name, "cannot list", SystemErrorText(errno));
        return pruned = false;
      }
      return pruned = PruneDirectory(below.get(), directory / name, relative, err);
    }
    if (foresight_ == nullptr) return pruned = RemoveEntry(directory / name, err);
    const std::size_t first = foresight_->removed.size();
    pruned = ForeseeRemoveEntry(directory / name, relative, &foresight_->removed, err);
    plan_->gone.insert(foresight_->removed.begin() + static_cast<std::ptrdiff_t>(first),
                       foresight_->removed.end());
    return pruned;
  });
  if (pruned && error != 0) {
    *err = PathReason(directory, "cannot list", SystemErrorText(error));
    return false;
  }
  return pruned;
}

bool HeaderMirror::Update(QuickCheckRecord* record, std::string* err) {
  if (plan_ == nullptr || !plan_->source_err.empty()) {
    *err = plan_ == nullptr ? PathReason(source_, "cannot mirror: not listed") : plan_->source_err;
    return false;
  }
  SourceTree& tree = plan_->tree;
  const std::uint64_t total = tree.files.size();
  if (foresight_ == nullptr) DisplayProgressBar(0, total);
  fs::path resolved_source;
  std::uint64_t done = 0;
  // The directories of the file at hand, opened once for all their files, so
  // that looking at a file does not walk its whole path again.
  std::size_t open_directory = tree.directories.size();
  std::optional<FileDescriptor> source_dir;
  std::optional<FileDescriptor> copy_dir;
  for (const SourceTree::File& file : tree.files) {
    // A link that resolves outside the source tree must not be followed at all.
    if (file.link && !CheckLinkInside(PathOf(source_, file), source_, resolved_source, err))
      return false;
    if (!EnsureDirectory(tree, file.directory, destination_, foresight_, plan_->gone, err)) {
      return false;
    }
    if (file.directory != open_directory) {
      open_directory = file.directory;
      const std::string& relative_dir = tree.directories[open_directory].relative;
      source_dir.emplace(
          ::open((source_ / relative_dir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      // Below the top a link is never followed (the top may be one, as for the clear).
      copy_dir.emplace(
          ::open((destination_ / relative_dir).c_str(),
                 O_PATH | O_DIRECTORY | O_CLOEXEC | (open_directory == 0 ? 0 : O_NOFOLLOW)));
    }
    const Place place{source_dir->get(), copy_dir->get(), Name(file.relative)};
    const bool fresh = tree.directories[file.directory].fresh;
    if (!UpdateFile(file.relative, place, fresh, record, err)) return false;
    ++done;
    if (foresight_ == nullptr) DisplayProgressBar(done, total);
  }
  return true;
}

bool HeaderMirror::UpdateFile(const std::string& relative, const Place& place, bool fresh_directory,
                              QuickCheckRecord* record, std::string* err) {
  struct stat source_status {};
  struct stat copy_status {};
  // A foreseen mirror finds no copy where the prune removes it.
  const bool copy_gone =
      foresight_ != nullptr && (fresh_directory || plan_->gone.contains(relative));
  if (!copy_gone && StatAt(place.source_dir, place.name, source_, relative, &source_status, 0) &&
      S_ISREG(source_status.st_mode) &&
      StatAt(place.copy_dir, place.name, destination_, relative, &copy_status,
             AT_SYMLINK_NOFOLLOW) &&
      S_ISREG(copy_status.st_mode) && source_status.st_size == copy_status.st_size) {
    const std::string& key = HeaderKey(relative, plan_->key);
    FileIdentity source_identity(source_status);
    FileIdentity copy_identity(copy_status);
    if ((record != nullptr && record->Unchanged(key, source_identity, copy_identity) != nullptr) ||
        SameBytes(source_ / relative, destination_ / relative, &source_identity, &copy_identity)) {
      // The content stays, and with it the inode and the modification time.
      const mode_t mode = source_status.st_mode & 07777;
      if ((copy_status.st_mode & 07777) == mode) {
        if (record != nullptr) record->Remember(key, {source_identity, copy_identity, ""});
        return true;
      }
      // Only the permission bits differ; the copy, changed now, is compared
      // again next time.
      const fs::path copy = destination_ / relative;
      if (foresight_ != nullptr) {
        if (const std::error_code error = ChangeModeAccess(copy)) {
          *err = PathReason(copy, "cannot write", error.message());
          return false;
        }
        foresight_->written.push_back(relative);
        return true;
      }
      if (::chmod(copy.c_str(), mode) == 0) return true;
      *err = PathReason(copy, "cannot write", SystemErrorText(errno));
      return false;
    }
  }
  const fs::path source = source_ / relative;
  if (foresight_ != nullptr) return ForeseeReplace(source, relative, fresh_directory, err);
  ReplaceOptions options;
  options.durable = false;
  return ReplaceFileWithCopy(source, destination_ / relative, options, err);
}

bool HeaderMirror::ForeseeReplace(const fs::path& source, const std::string& relative,
                                  bool fresh_directory, std::string* err) {
  // ReplaceFileWithCopy() opens the source, then makes its temporary file
  // beside the copy; in a directory made anew that succeeds.
  if (const std::error_code error = ReadAccess(source)) {
    *err = PathReason(source, "cannot read", error.message());
    return false;
  }
  const fs::path copy = destination_ / relative;
  if (const std::error_code error =
          fresh_directory ? std::error_code() : CreateAccess(copy.parent_path())) {
    *err = PathReason(copy, "cannot write", error.message());
    return false;
  }
  foresight_->written.push_back(relative);
  return true;
}

const fs::path& HeaderSourceDir() { return PathsInEffect().headers; }

bool PathsOverlap(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const fs::path resolved_a = Resolved(a, error);
  if (error) return false;
  const fs::path resolved_b = Resolved(b, error);
  if (error) return false;
  return IsSameOrInside(resolved_a, resolved_b) || IsSameOrInside(resolved_b, resolved_a);
}

namespace {

std::string NotEmptiedReason(const fs::path& header_dir) {
  return PathReason(header_dir,
                    "not emptied: it is, lies inside or contains the core's own "
                    "header tree " +
                        QuotedName(HeaderSourceDir().native()));
}

}  // namespace

std::string OverlapReason(const fs::path& header_dir) {
  if (!PathsOverlap(header_dir, HeaderSourceDir())) return "";
  return NotEmptiedReason(header_dir);
}

std::string OverlapReason(const ProjectIdentity& project, const fs::path& header_dir) {
  if (!PathsOverlap(project.directory / "kavowsc", HeaderSourceDir())) return "";
  return NotEmptiedReason(header_dir);
}
