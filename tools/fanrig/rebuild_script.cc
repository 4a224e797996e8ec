/*
 * Checks, before anything runs, that build/rebuild.sh exists as a regular file, following links,
 * and leaves the reason in err when not.
 */
#include "rebuild_script.h"

#include <system_error>

#include "path_reason.h"

namespace fs = std::filesystem;

bool CheckRebuildScript(const fs::path& project_dir, std::string* err) {
  const fs::path build_dir = project_dir / "build";
  const fs::path script = build_dir / "rebuild.sh";
  std::error_code ec;
  const fs::file_status status = fs::status(script, ec);
  // Tested before ec, so a missing path, a dangling link or a file named build is reported as
  // missing and never as a failure to examine.
  if (status.type() == fs::file_type::not_found) {
    *err = PathReason(build_dir, "no rebuild.sh");
    return false;
  }
  if (ec) {
    *err = PathReason(script, "cannot examine", ec.message());
    return false;
  }
  if (status.type() != fs::file_type::regular) {
    *err = PathReason(script, "not a regular file");
    return false;
  }
  return true;
}
