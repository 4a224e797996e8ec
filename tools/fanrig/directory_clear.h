#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Empties `directory`, creating it with its missing parents when it does not
// exist. Symbolic links inside are removed, never followed. Returns false when
// the path exists but is not a directory (then nothing is touched), or when
// creating, listing or removing fails; entries removed before a failure stay
// removed, and `err` holds the reason as one line naming the entry concerned.
// Never throws, prints nothing.
bool ClearDirectory(const std::filesystem::path& directory, std::string* err);

// Whether ClearDirectory() would get past its first test: true when
// `directory` is missing (`*exists` false: it would be created) or is a
// directory; false, with the reason ClearDirectory() gives, when it is
// something else. Touches nothing.
bool CheckClearable(const std::filesystem::path& directory, bool* exists, std::string* err);

// Creates `directory` with its missing parents (one that exists is fine) or,
// with `foresee`, only asks the system whether the effective user could.
// False with "<directory>: cannot create: <reason>" where that fails.
bool MakeDirectories(const std::filesystem::path& directory, bool foresee, std::string* err);

// Removes `path` and everything below it, never following a symbolic link.
// On failure `err` names the innermost entry that could not be removed, or the
// directory that could not be listed. Never throws.
bool RemoveEntry(const std::filesystem::path& path, std::string* err);

// What RemoveEntry(`path`) would do, asked of the system as the effective user
// without changing anything: false, with RemoveEntry()'s reason, where it would
// fail. The entries it would remove before it ends are added to `removed`, the
// entry itself by the name `relative` and each one below it by "`relative`/...",
// each directory after what it holds.
bool ForeseeRemoveEntry(const std::filesystem::path& path, const std::string& relative,
                        std::vector<std::string>* removed, std::string* err);

// What ClearDirectory(`directory`) would do, asked of the system as the
// effective user without changing anything: false, with the reason
// ClearDirectory() would give, where it would fail. `removed` gets the entries
// it would remove before it ends, by their paths relative to `directory`
// ("old/a.h"), each directory after what it holds.
bool ForeseeClear(const std::filesystem::path& directory, std::vector<std::string>* removed,
                  std::string* err);
