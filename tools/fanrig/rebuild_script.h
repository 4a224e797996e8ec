#pragma once

#include <filesystem>
#include <string>

// Whether `project_dir`/build/rebuild.sh is there for a rebuild to run: a
// regular file, or a link to one. Otherwise `err` holds the reason a rebuild
// gives without starting anything:
//   "<project>/build: no rebuild.sh",
//   "<project>/build/rebuild.sh: not a regular file", or
//   "<project>/build/rebuild.sh: cannot examine: <system error>".
bool CheckRebuildScript(const std::filesystem::path& project_dir, std::string* err);
