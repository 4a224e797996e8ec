#include "library_sync.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "file_replace.h"
#include "progress_display.h"
#include "sha256.h"

namespace fs = std::filesystem;

namespace {

// A regular file (a link counts as the file it points to) whose extension is
// exactly ".so". When the type cannot be determined, `error` keeps the reason.
bool IsSharedLibrary(const fs::directory_entry& entry, std::error_code& error) {
  const bool regular = entry.is_regular_file(error);
  return regular && entry.path().extension() == ".so";
}

// Moves the listing on. An error that the last entry's type query left in
// `error` is kept for the check at the next entry, so an entry whose type
// cannot be determined fails the pass only when another entry follows it.
// Returns false when the listing cannot advance.
bool Advance(fs::directory_iterator& entry, std::error_code& error) {
  const std::error_code left_by_entry = error;
  entry.increment(error);
  if (error) return false;
  error = left_by_entry;
  return true;
}

}  // namespace

bool CheckSOAndCopy(const fs::path& source, const fs::path& destination, std::string* err) {
  *err =
      source.string() + ": cannot bring the libraries in " + destination.string() + " up to date";
  std::error_code error;
  if (!fs::exists(source, error)) return false;
  if (!fs::is_directory(source, error)) return false;

  if (!fs::exists(destination, error)) {
    fs::create_directories(destination, error);
    if (error) return false;
  }

  const fs::directory_iterator end;
  std::uint64_t total = 0;
  fs::directory_iterator counted(source, error);
  if (error) return false;
  while (counted != end) {
    if (error) return false;
    if (IsSharedLibrary(*counted, error)) ++total;
    if (!Advance(counted, error)) return false;
  }

  DisplayProgressBar(0, total);

  std::uint64_t handled = 0;
  fs::directory_iterator entry(source, error);
  if (error) return false;
  while (entry != end) {
    if (error) return false;
    if (IsSharedLibrary(*entry, error)) {
      const fs::path& library = entry->path();
      const fs::path target = destination / library.filename();
      if (fs::exists(target, error)) {
        const std::string library_digest = CalculateSHA256(library);
        const std::string target_digest = CalculateSHA256(target);
        if (library_digest.empty() || target_digest.empty()) return false;
        // An unchanged library is not written at all: a running dependent that
        // has it mapped is left alone, and its modification time stays.
        if (library_digest != target_digest && !ReplaceFileWithCopy(library, target, error)) {
          return false;
        }
      } else if (!ReplaceFileWithCopy(library, target, error)) {
        return false;
      }
      ++handled;
      DisplayProgressBar(handled, total);
    }
    if (!Advance(entry, error)) return false;
  }
  return true;
}
