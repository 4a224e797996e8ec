#include "core_check.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "quoted_name.h"
#include "system_error_text.h"

namespace fs = std::filesystem;

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens `dir` for listing; 0, or the error number.
int OpenListing(const fs::path& dir, DirHandle* handle) {
  handle->reset(::opendir(dir.c_str()));
  return *handle ? 0 : errno;
}

// Whether a file (a link to one included) stands anywhere below `dir`.
// Directories that cannot be read are passed over: the mirror names them.
bool HoldsAFile(const fs::path& dir, int depth = 0) {
  DirHandle handle;
  if (depth > 64 || OpenListing(dir, &handle) != 0) return false;
  std::vector<fs::path> subdirectories;
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = dir / name;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) continue;
    if (S_ISREG(status.st_mode)) return true;
    struct stat link_status {};
    // A link to a directory is not descended into, as the mirror does not.
    if (S_ISDIR(status.st_mode) && ::lstat(path.c_str(), &link_status) == 0 &&
        S_ISDIR(link_status.st_mode)) {
      subdirectories.push_back(path);
    }
  }
  handle.reset();
  for (const fs::path& subdirectory : subdirectories) {
    if (HoldsAFile(subdirectory, depth + 1)) return true;
  }
  return false;
}

// What to do when the core's directories are not there: build the core, or
// name its root rightly.
std::string Advice(const CorePaths& paths) {
  const fs::path& root = paths.core_root;
  std::error_code error;
  if (fs::is_directory(root / "kavowsc", error) && fs::is_directory(root / "so", error)) {
    fs::path parent = fs::absolute(root, error).lexically_normal();
    if (!parent.has_filename()) parent = parent.parent_path();
    parent = parent.parent_path();
    return QuotedName(root.native()) + " itself holds kavowsc/ and so/: --core " +
           QuotedName(parent.native()) +
           " is probably meant (--core names the core's root, the directory that holds build/)";
  }
  return "build the core first, or name its root with --core (the directory that holds build/)";
}

// The reason when `dir`, the core's `what`, cannot be used; empty when it can.
std::string DirectoryProblem(const fs::path& dir, const char* what, const CorePaths& paths) {
  struct stat status {};
  const int error = ::stat(dir.c_str(), &status) != 0 ? errno
                    : S_ISDIR(status.st_mode)         ? 0
                                                      : ENOTDIR;
  const std::string named = QuotedName(dir.native());
  if (error == ENOENT || error == ENOTDIR) {
    return named + ": no " + what + " of the core here (" + SystemErrorText(error) +
           "): " + Advice(paths);
  }
  if (error != 0)
    return named + ": cannot reach the core's " + what + ": " + SystemErrorText(error);
  DirHandle handle;
  if (const int open_error = OpenListing(dir, &handle); open_error != 0) {
    return named + ": cannot read the core's " + what + ": " + SystemErrorText(open_error);
  }
  return "";
}

}  // namespace

bool CheckCore(const CorePaths& paths, std::string* err) {
  std::string problem = DirectoryProblem(paths.headers, "header tree", paths);
  if (problem.empty()) problem = DirectoryProblem(paths.libraries, "library directory", paths);
  if (problem.empty() && !HoldsAFile(paths.headers)) {
    problem = QuotedName(paths.headers.native()) +
              ": the core's header tree holds no header: build the core first";
  }
  if (problem.empty()) return true;
  *err = std::move(problem) + "; nothing was changed";
  return false;
}
