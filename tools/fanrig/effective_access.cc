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
  return Access(directory, W_OK | X_OK);
}

std::error_code RemoveAccess(const fs::path& entry) {
  const fs::path holder = Holder(WithoutTrailingSeparator(entry));
  if (const std::error_code error = Access(holder, W_OK | X_OK)) return error;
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
      return Access(holder, W_OK | X_OK);
    }
    if (errno != ENOENT && errno != ENOTDIR) return ErrorOf(errno);
    if (holder == missing) return ErrorOf(ENOENT);
    missing = holder;
  }
}

std::error_code ChangeModeAccess(const fs::path& entry) {
  // The kernel asks the mount before the owner.
  struct statvfs file_system {};
  if (::statvfs(entry.c_str(), &file_system) == 0 && (file_system.f_flag & ST_RDONLY) != 0) {
    return ErrorOf(EROFS);
  }
  struct stat status {};
  if (::lstat(entry.c_str(), &status) != 0) return ErrorOf(errno);
  const uid_t user = ::geteuid();
  if (user != 0 && status.st_uid != user) return ErrorOf(EPERM);
  return {};
}
