/*
 * Compiles in the core root from KAVO_CORE_ROOT and keeps one process-wide CorePaths, built from
 * it on first use and replaced whole by UsePaths.
 */
#include "built_in_paths.h"

#include <utility>

#ifndef KAVO_CORE_ROOT
#error "KAVO_CORE_ROOT must name the core root fanrig is built for"
#endif

const char* CoreRoot() { return KAVO_CORE_ROOT; }

const std::string CONFIG_PATH = std::string(KAVO_CORE_ROOT) + "/build/core_distribute.json";

namespace fs = std::filesystem;

namespace {

CorePaths& Paths() {
  static CorePaths paths = CorePathsOf(KAVO_CORE_ROOT, CONFIG_PATH);
  return paths;
}

}  // namespace

CorePaths CorePathsOf(const std::string& core_root, const std::filesystem::path& config) {
  // The trailing slash makes each path a plain string concatenation: "/srv/core" gives
  // "/srv/core/build/so".
  const std::string build = core_root + "/build/";
  return {core_root, config.empty() ? fs::path(build + "core_distribute.json") : config,
          build + "kavowsc", build + "so"};
}

const CorePaths& PathsInEffect() { return Paths(); }

void UsePaths(CorePaths paths) { Paths() = std::move(paths); }
