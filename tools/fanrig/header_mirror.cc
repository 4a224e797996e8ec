#include "header_mirror.h"

#include "built_in_paths.h"

const std::filesystem::path& HeaderSourceDir() {
  static const std::filesystem::path SRC_DIR = std::string(CoreRoot()) + "/build/kavowsc";
  return SRC_DIR;
}

bool CopyAll(const std::filesystem::path& destination) {
  return MirrorTree(HeaderSourceDir(), destination);
}

bool MirrorTree(const std::filesystem::path&, const std::filesystem::path&) {
  return false;
}  // TODO

bool PathsOverlap(const std::filesystem::path&, const std::filesystem::path&) {
  return true;
}  // TODO
