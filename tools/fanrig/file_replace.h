#pragma once

#include <time.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "file_identity.h"

// A file that stood at a destination before it was cleared and whose content
// was found byte for byte equal to the source that replaces it: its
// modification time, and the identity of that source when they were compared.
struct PreviousFile {
  timespec modified{};
  FileIdentity source;
};

// How ReplaceFileWithCopy writes the new file.
struct ReplaceOptions {
  // Flush the new file to the disk before it is renamed into place. A library
  // needs this; a header written into a directory that was emptied a moment
  // earlier gains nothing from it.
  bool durable = true;
  // When set and the source is still the file that was compared (the same
  // identity before and after the copy), the new file takes
  // `previous->modified` as its modification time, so that a build does not
  // take an unchanged file for a new one.
  const PreviousFile* previous = nullptr;
};

// Copies the content of `source` (following symbolic links) to `destination` by
// way of a temporary file ".<name>.fanrig-XXXXXX" in the destination's directory
// that is then renamed over it, so `destination` is only ever the old file or
// the complete new one: a process that has the old file mapped keeps its copy,
// and a copy that fails part-way (disk full) leaves no truncated file and no
// temporary behind. The new file takes the source's permission bits. A symbolic
// link at `destination` is itself replaced; what it points to is not written.
// The content is copied inside the kernel where the file systems allow it.
// Returns false on failure, with `err` naming the side that failed:
// "<source>: cannot read: <reason>" or "<destination>: cannot write: <reason>".
bool ReplaceFileWithCopy(const std::filesystem::path& source,
                         const std::filesystem::path& destination, const ReplaceOptions& options,
                         std::string* err);

// True when `name` is a file name that ReplaceFileWithCopy gives its temporary
// files: a dot, a non-empty (possibly shortened) name, ".fanrig-" and six
// characters from [A-Za-z0-9]. A run that is killed can leave such files behind.
bool IsTemporaryName(std::string_view name);

// Removes the regular files directly in `directory` whose names are temporary
// names (IsTemporaryName), and nothing else. Links and other entries are never
// touched. Best effort: an entry that cannot be removed stays, and a directory
// that cannot be listed is left alone. Prints nothing.
void RemoveLeftoverTemporaries(const std::filesystem::path& directory);
