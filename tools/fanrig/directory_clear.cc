#include "directory_clear.h"

#include <system_error>

namespace fs = std::filesystem;

bool ClearDirectory(const fs::path& directory) {
  std::error_code error;
  const bool exists = fs::exists(directory, error);
  if (!exists || error) {
    fs::create_directories(directory, error);
    if (error) return false;
  } else if (!fs::is_directory(directory, error)) {
    // Also taken when the test itself fails: the entry is left as it is.
    return false;
  }

  fs::directory_iterator entry(directory, error);
  if (error) return false;
  for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
    // remove_all deletes a symbolic link itself and never what it points to.
    fs::remove_all(entry->path(), error);
    if (error) return false;
  }
  return !error;
}
