#pragma once

#include <filesystem>
#include <system_error>

// What the effective user of this process may do to the file system, asked of
// the system without changing anything. Each answer is the error the real
// call would fail with (permission, a read-only file system, the kind of
// file), or none when it would get past those checks. Links are followed
// except where the entry itself is meant.

// Opening `file` for reading.
std::error_code ReadAccess(const std::filesystem::path& file);

// Making a new entry directly in `directory` (a file, a directory, or a
// temporary file renamed over an entry there). A missing `directory` gives
// none: the caller has just created it, as its own.
std::error_code CreateAccess(const std::filesystem::path& directory);

// Removing the entry `entry` itself (a directory once it has been emptied):
// write and search on the directory that holds it and, where that directory
// is sticky, owning one of the two.
std::error_code RemoveAccess(const std::filesystem::path& entry);

// std::filesystem::create_directories(`directory`): none when it is a
// directory already or could be made with its missing parents; otherwise the
// error that call gives (a parent that is no directory, a dangling link in
// the way, no right to write where the first missing one goes).
std::error_code CreateDirectoriesAccess(const std::filesystem::path& directory);

// Changing the permission bits of `entry` (chmod): a file system mounted
// read-only refuses it, and only the owner (or a privileged user) may.
std::error_code ChangeModeAccess(const std::filesystem::path& entry);
