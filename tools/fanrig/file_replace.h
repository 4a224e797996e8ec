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

// Makes `destination` a symbolic link holding `target` as it is, by way of a
// link under a temporary name ".<name>.fanrig-XXXXXX" beside it that is then
// renamed over it: `destination` is only ever the old entry or the new link.
// Whatever stood there (a file, another link) is replaced; a directory is
// not. False with "<destination>: cannot write: <reason>" in `err`, and no
// temporary left behind, on failure. The directory is not flushed.
bool ReplaceWithLink(const std::filesystem::path& target, const std::filesystem::path& destination,
                     std::string* err);

// ReplaceFileWithCopy in two halves, so that several copies can be written
// before any is flushed and renamed: Stage() writes the temporary file and,
// for a durable copy, starts its writing to the disk without waiting for it;
// Commit() waits until it is on the disk, then renames it over the
// destination. Copies staged one after another and committed in the same
// order let the disk write them all at once, where one copy after the other
// waits for each flush in turn. A staged copy that is never committed, or
// whose commit fails, leaves no temporary behind. Errors name the side that
// failed, as ReplaceFileWithCopy's do.
class StagedCopy {
 public:
  StagedCopy() = default;
  ~StagedCopy();
  StagedCopy(StagedCopy&& other) noexcept;
  StagedCopy& operator=(StagedCopy&&) = delete;
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;

  // Writes `source` into a new temporary file beside `destination`. False on
  // failure, with the reason in `err` and nothing left behind.
  bool Stage(const std::filesystem::path& source, const std::filesystem::path& destination,
             const ReplaceOptions& options, std::string* err);

  // After a failed Stage(): whether the destination's file system ran out of
  // room (or of quota), which a copy staged after others may well find
  // where the same copy made alone would not.
  bool OutOfSpace() const { return out_of_space_; }

  // After a successful Stage(): flushes the file to the disk (when durable),
  // closes it and renames it over the destination. False with the reason in
  // `err` when any of that fails; the temporary is then removed. With
  // `replaced`, the file that stood at the destination is held open there
  // (O_PATH; -1 when there was none), so that the caller decides when it is
  // let go: removing a large file can wait on the disk.
  bool Commit(std::string* err, int* replaced = nullptr);

 private:
  std::filesystem::path destination_;
  std::string temporary_;  // empty: nothing to remove
  int out_ = -1;           // the temporary file, open while staged
  bool durable_ = true;
  bool out_of_space_ = false;
};

// True when `name` is a file name that ReplaceFileWithCopy gives its temporary
// files: a dot, a non-empty (possibly shortened) name, ".fanrig-" and six
// characters from [A-Za-z0-9]. A run that is killed can leave such files behind.
bool IsTemporaryName(std::string_view name);

// Removes the regular files directly in `directory` whose names are temporary
// names (IsTemporaryName), and nothing else. Links and other entries are never
// touched. Best effort: an entry that cannot be removed stays, and a directory
// that cannot be listed is left alone. Prints nothing.
void RemoveLeftoverTemporaries(const std::filesystem::path& directory);
