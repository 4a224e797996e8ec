#include "directory_clear.h"

#include <string>
#include <system_error>

namespace fs = std::filesystem;

bool RemoveEntry(const fs::path& path, std::string* err) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) {
    *err = path.string() + ": cannot remove: " + error.message();
    return false;
  }
  if (fs::is_directory(status)) {
    fs::directory_iterator entry(path, error);
    if (error) {
      *err = path.string() + ": cannot list: " + error.message();
      return false;
    }
    for (const fs::directory_iterator end; entry != end; entry.increment(error)) {
      if (!RemoveEntry(entry->path(), err)) return false;
    }
    if (error) {
      *err = path.string() + ": cannot list: " + error.message();
      return false;
    }
  }
  fs::remove(path, error);
  if (error) {
    *err = path.string() + ": cannot remove: " + error.message();
    return false;
  }
  return true;
}

bool CheckClearable(const fs::path& directory, bool* exists, std::string* err) {
  std::error_code error;
  *exists = fs::exists(directory, error) && !error;
  if (!*exists) return true;
  if (fs::is_directory(directory, error)) return true;
  // Also taken when the test itself fails: the entry is left as it is.
  *err = directory.string() + ": cannot clear: " +
         (error ? error.message() : std::make_error_code(std::errc::not_a_directory).message());
  return false;
}

bool ClearDirectory(const fs::path& directory, std::string* err) {
  bool exists = false;
  if (!CheckClearable(directory, &exists, err)) return false;
  std::error_code error;
  if (!exists) {
    fs::create_directories(directory, error);
    if (error) {
      *err = directory.string() + ": cannot create: " + error.message();
      return false;
    }
  }

  fs::directory_iterator entry(directory, error);
  if (error) {
    *err = directory.string() + ": cannot list: " + error.message();
    return false;
  }
  for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
    if (!RemoveEntry(entry->path(), err)) return false;
  }
  if (error) *err = directory.string() + ": cannot list: " + error.message();
  return !error;
}
