#pragma once

#include <filesystem>
#include <string>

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

// Removes `path` and everything below it, never following a symbolic link.
// On failure `err` names the innermost entry that could not be removed, or the
// directory that could not be listed. Never throws.
bool RemoveEntry(const std::filesystem::path& path, std::string* err);
