#include "directory_clear.h"

#include <string>
#include <system_error>
#include <vector>

#include "effective_access.h"
#include "path_reason.h"

namespace fs = std::filesystem;

namespace {

// Removes `path` and everything below it, never following a symbolic link.
// On failure `err` names the innermost entry that could not be removed, or the
// directory that could not be listed. Given `foreseen`, removes nothing: each
// removal is only asked of the system, and the entries that would go are added
// there, by the path `relative`, in the order they would go.
bool RemoveTree(const fs::path& path, const std::string& relative,
                std::vector<std::string>* foreseen, std::string* err) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) {
    *err = PathReason(path, "cannot remove", error.message());
    return false;
  }
  if (fs::is_directory(status)) {
    fs::directory_iterator entry(path, error);
    if (error) {
      *err = PathReason(path, "cannot list", error.message());
      return false;
    }
    for (const fs::directory_iterator end; entry != end; entry.increment(error)) {
      const std::string child = relative + "/" + entry->path().filename().string();
      if (!RemoveTree(entry->path(), child, foreseen, err)) return false;
    }
    if (error) {
      *err = PathReason(path, "cannot list", error.message());
      return false;
    }
  }
  if (foreseen == nullptr) {
    fs::remove(path, error);
  } else {
    error = RemoveAccess(path);
  }
  if (error) {
    *err = PathReason(path, "cannot remove", error.message());
    return false;
  }
  if (foreseen != nullptr) foreseen->push_back(relative);
  return true;
}

// ClearDirectory(), or with `foreseen` ForeseeClear().
bool Clear(const fs::path& directory, std::vector<std::string>* foreseen, std::string* err) {
  bool exists = false;
  if (!CheckClearable(directory, &exists, err)) return false;
  if (!exists) {
    if (!MakeDirectories(directory, foreseen != nullptr, err)) return false;
    if (foreseen != nullptr) return true;
  }
  std::error_code error;
  fs::directory_iterator entry(directory, error);
  if (error) {
    *err = PathReason(directory, "cannot list", error.message());
    return false;
  }
  for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
    if (!RemoveTree(entry->path(), entry->path().filename().string(), foreseen, err)) return false;
  }
  if (error) *err = PathReason(directory, "cannot list", error.message());
  return !error;
}

}  // namespace

bool MakeDirectories(const fs::path& directory, bool foresee, std::string* err) {
  std::error_code error;
  if (foresee) {
    error = CreateDirectoriesAccess(directory);
  } else {
    fs::create_directories(directory, error);
  }
  if (!error) return true;
  *err = PathReason(directory, "cannot create", error.message());
  return false;
}

bool CheckClearable(const fs::path& directory, bool* exists, std::string* err) {
  std::error_code error;
  *exists = fs::exists(directory, error) && !error;
  if (!*exists) return true;
  if (fs::is_directory(directory, error)) return true;
  // Also taken when the test itself fails: the entry is left as it is.
  *err = PathReason(
      directory, "cannot clear",
      error ? error.message() : std::make_error_code(std::errc::not_a_directory).message());
  return false;
}

bool ClearDirectory(const fs::path& directory, std::string* err) {
  return Clear(directory, nullptr, err);
}

bool ForeseeClear(const fs::path& directory, std::vector<std::string>* removed, std::string* err) {
  removed->clear();
  return Clear(directory, removed, err);
}

bool RemoveEntry(const fs::path& path, std::string* err) {
  return RemoveTree(path, path.filename().string(), nullptr, err);
}

bool ForeseeRemoveEntry(const fs::path& path, const std::string& relative,
                        std::vector<std::string>* removed, std::string* err) {
  return RemoveTree(path, relative, removed, err);
}
