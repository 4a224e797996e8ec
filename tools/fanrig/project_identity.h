#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "config_reader.h"

// What one dependent's project directory is on disk, whichever name in the
// configuration leads to it ("/p/beta", "/p/beta/", "./beta", a link to it).
// Worked out once the directory is known to exist, and then used for
// everything that must tell two projects apart: which dependents may run at
// once, the lock that keeps two runs out of one project, the record of the
// quick check and the test that a header directory is not the core's own.
struct ProjectIdentity {
  std::filesystem::path directory;  // absolute, every link resolved, in normal form
  dev_t device = 0;
  ino_t inode = 0;

  // The text two names of one directory share: "<device>:<inode>".
  std::string Key() const;
};

// Resolves the project directory `project_dir`, as the configuration writes
// it (a relative one against the working directory), into `*identity`. False,
// with `err` holding one line that names the directory, when it cannot be
// worked on, and then nothing has been created or changed:
//   - it is empty (a project is never the working directory by default);
//   - it begins with "~", which is not expanded: the full path must be written;
//   - it does not exist: "<dir>: no such project directory", with the working
//     directory named for a relative one;
//   - it is not a directory, or cannot be reached ("<dir>: <system error text>").
bool ResolveProject(const std::filesystem::path& project_dir, ProjectIdentity* identity,
                    std::string* err);

// Resolves the project of a configured `target`: false, with its refusal in
// `err`, for an element that names no usable directory; otherwise as
// ResolveProject().
bool ResolveTarget(const ConfiguredTarget& target, ProjectIdentity* identity, std::string* err);
