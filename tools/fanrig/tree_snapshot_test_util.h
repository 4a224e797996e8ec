#pragma once

// Test helper: the whole content of a directory tree as one comparable value.

#include <filesystem>
#include <map>
#include <string>

#include "testsupport/file_util.h"

namespace fanrig_testing {

// Every entry below `root` by its relative path: "dir", "link:<target>" (links
// are not followed) or "file:<content>". Empty when `root` does not exist.
inline std::map<std::string, std::string> TreeSnapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      tree[relative] = "link:" + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[relative] = "dir";
    } else {
      tree[relative] = "file:" + testsupport::ReadFile(entry.path());
    }
  }
  return tree;
}

}  // namespace fanrig_testing
