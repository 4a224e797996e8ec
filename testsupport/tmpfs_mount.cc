/*
 * Mounts a size-limited tmpfs at a given directory, can remount it read-only, and detaches it on
 * destruction; a refused mount call stores errno's text in reason_ instead of throwing.
 */
#include "testsupport/tmpfs_mount.h"

#include <errno.h>
#include <sys/mount.h>

#include <system_error>

namespace testsupport {

TmpfsMount::TmpfsMount(const std::filesystem::path& where, std::size_t bytes) : where_(where) {
  std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    reason_ = "mounting a tmpfs was refused: " + std::generic_category().message(errno);
  }
}

bool TmpfsMount::MakeReadOnly() {
  if (!mounted_) return false;
  if (mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    reason_ =
        "remounting the tmpfs read-only was refused: " + std::generic_category().message(errno);
    return false;
  }
  return true;
}

TmpfsMount::~TmpfsMount() {
  // MNT_DETACH lets the unmount succeed even while files on the file system are still open.
  if (mounted_) umount2(where_.c_str(), MNT_DETACH);
}

}  // namespace testsupport
