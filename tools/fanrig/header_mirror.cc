#include "header_mirror.h"

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "built_in_paths.h"
#include "file_replace.h"
#include "progress_display.h"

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

// Whether `entry` is a regular file, following symbolic links: the type the
// listing cached is used unless it is unknown or a link. An entry that is
// missing by the time it is examined (a dangling link, or one removed during
// the walk) is not a regular file. Sets `error` when the type cannot be
// determined for any other reason.
bool IsRegularFile(const fs::directory_entry& entry, std::error_code& error) {
  const bool regular = entry.is_regular_file(error);
  if (error == std::errc::no_such_file_or_directory) error.clear();
  return regular;
}

// Number of regular files below `source`, or false in `error` when the walk fails.
std::uint64_t CountRegularFiles(const fs::path& source, std::error_code& error) {
  std::uint64_t total = 0;
  fs::recursive_directory_iterator entry(source, error);
  for (const fs::recursive_directory_iterator end; !error && entry != end; entry.increment(error)) {
    if (IsRegularFile(*entry, error)) ++total;
    if (error) break;
  }
  return total;
}

}  // namespace

const fs::path& HeaderSourceDir() {
  static const fs::path SRC_DIR = std::string(CoreRoot()) + "/build/kavowsc";
  return SRC_DIR;
}

bool CopyAll(const fs::path& destination, std::string* err) {
  return MirrorTree(HeaderSourceDir(), destination, err);
}

bool MirrorTree(const fs::path& source, const fs::path& destination, std::string* err) {
  *err = source.string() + ": cannot mirror into " + destination.string();
  std::error_code error;
  if (!fs::is_directory(source, error)) return false;

  const std::uint64_t total = CountRegularFiles(source, error);
  if (error) return false;
  DisplayProgressBar(0, total);

  const fs::path resolved_source = Resolved(source, error);
  if (error) return false;

  std::uint64_t copied = 0;
  fs::recursive_directory_iterator entry(source, error);
  for (const fs::recursive_directory_iterator end; !error && entry != end; entry.increment(error)) {
    const bool regular = IsRegularFile(*entry, error);
    if (error) return false;
    if (!regular) continue;

    // The copy lands at the entry's own place below the destination; a link
    // that resolves outside the source tree must not be followed at all.
    const fs::path relative = entry->path().lexically_relative(source);
    if (relative.empty() || *relative.begin() == "..") return false;
    const fs::path resolved_entry = Resolved(entry->path(), error);
    if (error || !IsSameOrInside(resolved_entry, resolved_source)) return false;

    const fs::path target = destination / relative;
    fs::create_directories(target.parent_path(), error);
    if (error) return false;
    if (!ReplaceFileWithCopy(entry->path(), target, error)) return false;

    ++copied;
    DisplayProgressBar(copied, total);
  }
  return !error;
}

bool PathsOverlap(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const fs::path resolved_a = Resolved(a, error);
  if (error) return false;
  const fs::path resolved_b = Resolved(b, error);
  if (error) return false;
  return IsSameOrInside(resolved_a, resolved_b) || IsSameOrInside(resolved_b, resolved_a);
}
