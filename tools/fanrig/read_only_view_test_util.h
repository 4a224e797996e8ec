#pragma once

// Test helper: a tree seen read-only, in the two ways a user meets a
// read-only mount. Any change fails with EROFS in both, before its permissions
// are asked; faccessat, though, reports a file system remounted read-only
// before the permissions, and a read-only bind of a writable one only once
// they are granted.

#include <errno.h>
#include <sys/mount.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "testsupport/tmpfs_mount.h"

namespace fanrig_testing {

enum class ReadOnlyKind { kRemountedFileSystem, kReadOnlyBind };

inline const char* NameOf(ReadOnlyKind kind) {
  return kind == ReadOnlyKind::kRemountedFileSystem ? "a file system remounted read-only"
                                                    : "a read-only bind mount";
}

// Made in two steps: Writable() is filled while writable; Seal() then makes
// View() the read-only sight of it. Where mounting is refused (it needs
// root), reason() says why, so that the test can skip with it.
class ReadOnlyView {
 public:
  // `base`: an empty directory that the object uses for both places.
  ReadOnlyView(ReadOnlyKind kind, const std::filesystem::path& base)
      : kind_(kind), writable_(base / "tree"), view_(base / "view") {
    std::error_code ec;
    std::filesystem::create_directories(writable_, ec);
    if (kind_ == ReadOnlyKind::kRemountedFileSystem) {
      view_ = writable_;
      tmpfs_ = std::make_unique<testsupport::TmpfsMount>(writable_, 1 << 20);
      if (!tmpfs_->mounted()) reason_ = tmpfs_->reason();
    } else {
      std::filesystem::create_directories(view_, ec);
    }
  }
  ~ReadOnlyView() {
    if (bound_) ::umount2(view_.c_str(), MNT_DETACH);
  }
  ReadOnlyView(const ReadOnlyView&) = delete;
  ReadOnlyView& operator=(const ReadOnlyView&) = delete;

  // False, with reason(), when it cannot be made read-only.
  bool Seal() {
    if (!reason_.empty()) return false;
    if (kind_ == ReadOnlyKind::kRemountedFileSystem) {
      if (!tmpfs_->MakeReadOnly()) reason_ = tmpfs_->reason();
      return reason_.empty();
    }
    if (::mount(writable_.c_str(), view_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      reason_ = "binding a directory was refused: " + std::generic_category().message(errno);
      return false;
    }
    bound_ = true;
    if (::mount(nullptr, view_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      reason_ =
          "making a bind mount read-only was refused: " + std::generic_category().message(errno);
      return false;
    }
    return true;
  }

  const std::string& reason() const { return reason_; }
  const std::filesystem::path& Writable() const { return writable_; }
  const std::filesystem::path& View() const { return view_; }

 private:
  ReadOnlyKind kind_;
  std::filesystem::path writable_;
  std::filesystem::path view_;
  std::unique_ptr<testsupport::TmpfsMount> tmpfs_;
  bool bound_ = false;
  std::string reason_;
};

}  // namespace fanrig_testing
