/*
 * Creates a uniquely named directory with mkdtemp below the system temporary directory, and on
 * destruction removes its whole tree after giving the owner full permissions on every
 * subdirectory.
 */
#include "testsupport/temp_dir.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace testsupport {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  // Falls back to /tmp when the system temporary directory cannot be determined.
  if (ec) base = "/tmp";
  std::string pattern = (base / "kavo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

TempDir::~TempDir() {
  // Tests take permissions away from directories; give them back so that the
  // whole tree can go.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links to directories are passed over so that a link's target, which may lie outside the
    // tree, keeps its permissions.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

}  // namespace testsupport
