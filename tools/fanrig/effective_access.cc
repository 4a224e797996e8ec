#include "effective_access.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::error_code ErrorOf(int error) { return {error, std::generic_category()}; }

std::error_code Access(const fs::path& path, int mode) {
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0) return ErrorOf(errno);
  return {};
}

// Whether the file system that holds `path` is mounted read-only (the mount
// itself, or a bind of it, remounted so).
bool OnReadOnlyMount(const fs::path& path) {
  struct statvfs file_system {};
  return ::statvfs(path.c_str(), &file_system) == 0 && (file_system.f_flag & ST_RDONLY) != 0;
}

// Making, renaming or removing an entry in `directory`, asked in the kernel's
// order: search on the directory comes with the walk to the entry, then a
// read-only mount refuses any change, and only then is write permission
// asked. (faccessat asks for write before the mount, so that an ordinary user
// would be told "Permission denied" where the change fails with "Read-only
// file system".)
std::error_code WriteEntryAccess(const fs::path& directory) {
  if (const std::error_code error = Access(directory, X_OK)) return error;
  if (OnReadOnlyMount(directory)) return ErrorOf(EROFS);
  return Access(directory, W_OK);
}

// The directory that holds `path` ("." for a bare name).
fs::path Holder(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// `path` without the empty element that a trailing separator adds.
fs::path WithoutTrailingSeparator(const fs::path& path) {
  return path.has_relative_path() && !path.has_filename() ? path.parent_path() : path;
}

}  // namespace

std::error_code ReadAccess(const fs::path& file) { return Access(file, R_OK); }

std::error_code CreateAccess(const fs::path& directory) {
  struct stat status {};
  if (::stat(directory.c_str(), &status) != 0) {
    return errno == ENOENT ? std::error_code() : ErrorOf(errno);
  }
  if (!S_ISDIR(status.st_mode)) return ErrorOf(ENOTDIR);
  return WriteEntryAccess(directory);
}

std::error_code RemoveAccess(const fs::path& entry) {
  const fs::path holder = Holder(WithoutTrailingSeparator(entry));
  if (const std::error_code error = WriteEntryAccess(holder)) return error;
  // In a sticky directory only the owner of the entry or of the directory
  // (or a privileged user) may remove it.
  struct stat holder_status {};
  struct stat entry_status {};
  const uid_t user = ::geteuid();
  if (user != 0 && ::stat(holder.c_str(), &holder_status) == 0 &&
      (holder_status.st_mode & S_ISVTX) != 0 && holder_status.st_uid != user &&
      ::lstat(entry.c_str(), &entry_status) == 0 && entry_status.st_uid != user) {
    return ErrorOf(EPERM);
  }
  return {};
}

std::error_code CreateDirectoriesAccess(const fs::path& directory) {
  struct stat status {};
  if (::stat(directory.c_str(), &status) == 0) {
    return S_ISDIR(status.st_mode) ? std::error_code() : ErrorOf(ENOTDIR);
  }
  if (errno != ENOENT && errno != ENOTDIR) return ErrorOf(errno);
  // Up to the nearest parent that exists; the first missing directory is made there.
  for (fs::path missing = WithoutTrailingSeparator(directory);;) {
    // Present but not followable: a dangling link, where mkdir finds the name taken.
    if (::lstat(missing.c_str(), &status) == 0) return ErrorOf(EEXIST);
    const fs::path holder = Holder(missing);
    if (::stat(holder.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) return ErrorOf(ENOTDIR);
      return WriteEntryAccess(holder);
    }
    if (errno != ENOENT && errno != ENOTDIR) return ErrorOf(errno);
    if (holder == missing) return ErrorOf(ENOENT);
    missing = holder;
  }
}

std::error_code ChangeModeAccess(const fs::path& entry) {
  // The kernel asks the mount before the owner.
  if (OnReadOnlyMount(entry)) return ErrorOf(EROFS);
  struct stat status {};
  if (::lstat(entry.c_str(), &status) != 0) return ErrorOf(errno);
  const uid_t user = ::geteuid();
  if (user != 0 && status.st_uid != user) return ErrorOf(EPERM);
  return {};
}
