#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quick_check_record.h"

// Copies every shared library (a regular file, or a link to one, named "*.so")
// lying directly in `source` into `destination` when the destination has no file
// of that name or one whose content differs; an identical library is not
// written. A library whose size differs from its copy is copied without being
// hashed; otherwise the library and its copy are read side by side into their
// SHA-256 digests, and the first block that differs ends the reading and has
// the library copied. A library's digest, once computed in full, is reused for
// the rest of the process as long as its file stays the same one (device,
// inode, size, modification and change time); then only the copy is hashed. Dependents handled at
// once share those digests: while one computes a library's digest, another waits for it rather
// than read the library too, and all of them together read no more files at a time than there
// are cores. Two names of one file (a link or a hard link to another library) are read once:
// the second name waits for no one and only its copy is read. A changed library is written beside
// its copy under a temporary name and renamed over it only once it is on the disk, so the copy is
// only ever the old file or the whole new one; the changed libraries are all written before the
// first is flushed, so that the disk takes them in one go, and the directory is flushed after the
// renames. Temporary files that a killed run left in `destination` are removed first. Creates
// `destination` with its parents when missing. Draws a progress bar. Returns false at the first
// failure, with the reason in `err` as one line naming the file concerned; copies made before it
// stay. Never throws.
//
// Versioned libraries ("*.so.*", such as "libver.so.1" and "libver.so.1.2.3", which a
// library built with a version leaves beside "libver.so") are carried over too, so that
// a program linked against the copy finds the name it was linked to: a regular file
// as a library is; a link whose target is a name in `source` that leads, link by
// link, to a library carried over, as a link with the same target, written after
// the files; any other link as the content of the file it leads to (nothing when it
// leads to no regular file). A versioned entry that `source` no longer has is
// removed from `destination` when this step put it there and it has not changed
// since (the record remembers what the step wrote); anything else stays.
bool CheckSOAndCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
                    std::string* err);

// As above, with the dependent's record: a library and copy that `record`
// remembers as unchanged are equal without being read; when only one of them
// is, only the other is hashed and compared with the remembered digest. Every
// library found equal and left untouched is remembered in `record`, and so is
// every versioned entry the step wrote or finds still as it wrote it. Without
// a record no versioned entry is ever removed.
bool CheckSOAndCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
                    QuickCheckRecord* record, std::string* err);

// What a run does with one core library.
enum class LibraryChange {
  kNone,    // the copy holds the same bytes: nothing is written
  kAdd,     // the copy is missing (or its status cannot be determined)
  kModify,  // the copy differs in size or content (a link: is no link, or holds another target)
};

// The decision CheckSOAndCopy() takes for each library, without writing
// anything, so that a preview and a real run decide alike. Use: List(), then
// Start(), then Decide() for each index in order.
class LibraryComparison {
 public:
  LibraryComparison();
  ~LibraryComparison();
  LibraryComparison(const LibraryComparison&) = delete;
  LibraryComparison& operator=(const LibraryComparison&) = delete;

  // Lists the shared libraries of `source`, versioned ones included, to be
  // compared with their copies in `destination`. False with the reason in
  // `err` when the listing fails.
  bool List(const std::filesystem::path& source, const std::filesystem::path& destination,
            std::string* err);

  // Looks at every copy and starts reading those whose size gives no answer,
  // two at a time in the background. A run keeps the digests, so that the
  // next dependent's copies are checked against the library's known digest;
  // with `digests` false (a preview) only the bytes are compared, which gives
  // the same answer at a fraction of the cost.
  // A pair that `record` (when given) remembers as unchanged is not read;
  // with `digests`, a library or copy it remembers alone spares that file's reading.
  void Start(bool digests = true, const QuickCheckRecord* record = nullptr);

  // What the `index`th library needs, waiting for its reading when there is
  // one. False with the reason in `err` when its copy is no readable regular
  // file or either cannot be read; the run then fails at this library.
  bool Decide(std::size_t index, LibraryChange* change, std::string* err);

  // After Decide() found the `index`th library unchanged with digests: the
  // identities and digest to remember for it; nullptr when a file did not
  // stay the same while it was read (or no digest was taken).
  const RememberedPair* Equal(std::size_t index) const;

  std::size_t size() const { return libraries_.size(); }
  const std::filesystem::path& library(std::size_t index) const { return libraries_[index]; }
  const std::filesystem::path& copy(std::size_t index) const { return copies_[index]; }
  // The `index`th entry is a versioned link carried over as a link holding
  // this target; nullptr for a library copied by content.
  const std::filesystem::path* link_target(std::size_t index) const {
    return link_targets_[index] ? &*link_targets_[index] : nullptr;
  }

  // The versioned entries of `destination` that the step removes once every
  // library is in place: those `source` no longer has and that `record`
  // knows as put there by the step and unchanged since. By name.
  std::vector<std::filesystem::path> Stale(const QuickCheckRecord* record) const;

 private:
  struct State;
  std::filesystem::path destination_;
  bool digests_ = true;
  std::vector<std::filesystem::path> libraries_;
  std::vector<std::filesystem::path> copies_;
  std::vector<std::optional<std::filesystem::path>> link_targets_;
  std::set<std::string> source_names_;  // every entry of `source`, carried over or not
  std::unique_ptr<State> state_;
};

// The core's shared-library directory: the core root followed by "/build/so".
const std::filesystem::path& LibrarySourceDir();

// Whether `source` is a directory that libraries can be listed from; otherwise
// `err` holds the reason CheckSOAndCopy() gives ("<source>: cannot read: ..." or
// "<source>: cannot list: ...").
bool CheckLibrarySource(const std::filesystem::path& source, std::string* err);
