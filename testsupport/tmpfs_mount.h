#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace testsupport {

// A small tmpfs mounted on an existing empty directory for the object's
// lifetime: the way to test a full disk, and, remounted read-only, a read-only
// file system. Mounting needs root (CI runs as root);
// where it is refused, mounted() is false and reason() says why, so the test
// can skip with that reason.
class TmpfsMount {
 public:
  TmpfsMount(const std::filesystem::path& where, std::size_t bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  // Remounts the file system read-only, keeping what was written to it, so
  // that every later write fails with EROFS. False, with reason(), when that
  // is refused.
  bool MakeReadOnly();
  const std::string& reason() const { return reason_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace testsupport
