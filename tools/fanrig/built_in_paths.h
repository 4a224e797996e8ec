#pragma once

#include <filesystem>
#include <string>

// The core root this fanrig was built for (the KAVO_CORE_ROOT build setting): an
// absolute directory, used unless the command line names another core.
const char* CoreRoot();

// The built-in configuration file: the core root followed by
// "/build/core_distribute.json". Set during static initialisation.
extern const std::string CONFIG_PATH;

// Where a run takes the core from and which configuration it reads.
struct CorePaths {
  std::filesystem::path core_root;
  std::filesystem::path config;     // the configuration read, and the file the run lock is on
  std::filesystem::path headers;    // the core's header tree: core root + "/build/kavowsc"
  std::filesystem::path libraries;  // the core's shared libraries: core root + "/build/so"
};

// The paths of the core at `core_root` (as given: a relative root stays
// relative), reading `config` when it is not empty and otherwise the core's own
// core root + "/build/core_distribute.json".
CorePaths CorePathsOf(const std::string& core_root, const std::filesystem::path& config = {});

// The paths every step of the run uses: the built-in ones until UsePaths() is
// called. Chosen once at start, before anything reads them.
const CorePaths& PathsInEffect();
void UsePaths(CorePaths paths);
