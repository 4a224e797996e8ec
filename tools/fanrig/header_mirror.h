#pragma once

#include <filesystem>
#include <string>

// The core's header output directory: the core root followed by "/build/kavowsc".
const std::filesystem::path& HeaderSourceDir();

// Mirrors every regular file below HeaderSourceDir() to the same relative place
// below `destination`, drawing a progress bar. A symbolic link to a file inside
// the source tree is mirrored at the link's own place with that file's content;
// links to directories are not descended into and dangling links are passed
// over. Returns false when the source is missing or not a directory, when a file
// links outside the source tree (nothing is then written outside `destination`),
// or when a step fails; files copied before a failure stay, and `err` holds the
// reason as one line naming the file concerned. Never throws.
bool CopyAll(const std::filesystem::path& destination, std::string* err);

// As CopyAll(), mirroring `source` instead of HeaderSourceDir().
bool MirrorTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                std::string* err);

// True when `a` and `b`, both resolved weakly canonically, are the same
// directory or one lies inside the other. False when either cannot be resolved.
bool PathsOverlap(const std::filesystem::path& a, const std::filesystem::path& b);
