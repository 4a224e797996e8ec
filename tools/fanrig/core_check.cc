#include "core_check.h"

#include <errno.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "quoted_name.h"
#include "system_error_text.h"

namespace fs = std::filesystem;

namespace {

// Whether a file (a link to one included) stands anywhere below `dir`.
// Directories that cannot be read are passed over: the mirror names them.
bool HoldsAFile(const fs::path& dir) {
  std::error_code error;
  // Links to directories are not descended into, as the mirror does not.
  for (auto entry = fs::recursive_directory_iterator(
           dir, fs::directory_options::skip_permission_denied, error);
       !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    std::error_code status_error;
    if (fs::is_regular_file(entry->status(status_error))) return true;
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
  std::error_code open_error;
  const fs::directory_iterator listing(dir, open_error);
  if (open_error) {
    return named + ": cannot read the core's " + what + ": " + SystemErrorText(open_error.value());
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
