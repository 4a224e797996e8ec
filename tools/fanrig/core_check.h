#pragma once

#include <string>

#include "built_in_paths.h"

// Whether the core at `paths` can be distributed: its header tree and its
// library directory exist, are directories and can be read, and the header
// tree holds at least one file. Checked before any dependent is touched, so
// that a core that was never built, or a --core that names the wrong
// directory, never empties a dependent. False with `err` holding one line that
// names the directory and what to do: build the core, or name its root (the
// directory that holds build/) with --core, its parent when the root named
// holds kavowsc/ and so/ itself. Reads only.
bool CheckCore(const CorePaths& paths, std::string* err);
