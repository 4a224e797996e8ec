#pragma once

#include <filesystem>
#include <string>

// Copies every shared library (a regular file, or a link to one, named "*.so")
// lying directly in `source` into `destination` when the destination has no file
// of that name or one whose content differs; an identical library is not
// written. A library whose size differs from its copy is copied without being
// hashed; otherwise the library and its copy are read side by side into their
// SHA-256 digests, and the first block that differs ends the reading and has
// the library copied. A library's digest, once computed in full, is reused for
// the rest of the process as long as its file stays the same one (device,
// inode, size, modification and change time); then only the copy is hashed. Temporary files that a
// killed run left in `destination` are removed first. Creates `destination` with its parents when
// missing. Draws a progress bar. Returns false at the first failure, with the reason in `err` as
// one line naming the file concerned; copies made before it stay. Never throws.
bool CheckSOAndCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
                    std::string* err);
