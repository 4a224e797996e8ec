#include "directory_clear.h"

#include <string>
#include <system_error>

namespace fs = std::filesystem;

bool ClearDirectory(const fs::path& directory, std::string* err) {
  std::error_code error;
  const bool exists = fs::exists(directory, error);
  if (!exists || error) {
    fs::create_directories(directory, error);
    if (error) {
      *err = directory.string() + ": cannot create: " + error.message();
      return false;
    }
  } else if (!fs::is_directory(directory, error)) {
    // Also taken when the test itself fails: the entry is left as it is.
    *err = directory.string() + ": not a directory";
    return false;
  }

  fs::directory_iterator entry(directory, error);
  if (error) {
    *err = directory.string() + ": cannot list: " + error.message();
    return false;
  }
  for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
    // remove_all deletes a symbolic link itself and never what it points to.
    fs::remove_all(entry->path(), error);
    if (error) {
      *err = entry->path().string() + ": cannot remove: " + error.message();
      return false;
    }
  }
  if (error) *err = directory.string() + ": cannot list: " + error.message();
  return !error;
}
