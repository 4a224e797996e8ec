#pragma once

#include <filesystem>

namespace testsupport {

// A fresh directory below the system temporary directory, removed with all its
// content when the object goes. It is world-searchable (0755) so that a test can
// hand paths below it to a process that runs as an unprivileged user.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() joined with `relative`.
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
