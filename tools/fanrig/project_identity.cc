#include "project_identity.h"

#include <errno.h>
#include <sys/stat.h>

#include <system_error>

#include "quoted_name.h"
#include "system_error_text.h"

namespace fs = std::filesystem;

std::string ProjectIdentity::Key() const {
  return std::to_string(device) + ":" + std::to_string(inode);
}

namespace {

// " (relative to the working directory /w)" for a relative `project_dir`.
std::string RelativeHint(const fs::path& project_dir) {
  if (project_dir.is_absolute()) return "";
  std::error_code error;
  const fs::path working_dir = fs::current_path(error);
  if (error) return " (relative to the working directory)";
  return " (relative to the working directory " + QuotedName(working_dir.native()) + ")";
}

}  // namespace

bool ResolveProject(const fs::path& project_dir, ProjectIdentity* identity, std::string* err) {
  const std::string& written = project_dir.native();
  if (written.empty()) {
    *err = "no project directory: an empty \"Path\" names none";
    return false;
  }
  struct stat status {};
  const int error = ::stat(written.c_str(), &status) != 0 ? errno : 0;
  // A component that is a file ("/p/file/beta") leaves the directory as missing.
  const bool missing = error == ENOENT || error == ENOTDIR;
  // A "~" is the shell's: here it would name a directory called "~" in the
  // working directory, which must never be made or worked on by mistake.
  if (written.front() == '~') {
    *err = QuotedName(written) + ": " + (missing ? "no such project directory: " : "") +
           "\"~\" is not expanded; write the full path of the project directory";
    return false;
  }
  if (missing) {
    *err = QuotedName(written) + ": no such project directory" + RelativeHint(project_dir);
    return false;
  }
  if (error != 0) {
    *err = QuotedName(written) + ": " + SystemErrorText(error);
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    *err = QuotedName(written) + ": not a directory";
    return false;
  }
  std::error_code resolve_error;
  fs::path directory = fs::canonical(project_dir, resolve_error);
  if (resolve_error) {
    *err = QuotedName(written) + ": cannot resolve: " + SystemErrorText(resolve_error.value());
    return false;
  }
  identity->directory = std::move(directory);
  identity->device = status.st_dev;
  identity->inode = status.st_ino;
  return true;
}

bool ResolveTarget(const ConfiguredTarget& target, ProjectIdentity* identity, std::string* err) {
  if (!target.refusal.empty()) {
    *err = target.refusal;
    return false;
  }
  return ResolveProject(target.project_dir, identity, err);
}
