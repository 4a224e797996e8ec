#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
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
// are cores. A changed library is written beside its copy under a temporary
// name and renamed over it only once it is on the disk, so the copy is only
// ever the old file or the whole new one; the changed libraries are all
// written before the first is flushed, so that the disk takes them in one go,
// and the directory is flushed after the renames. Temporary files that a
// killed run left in `destination` are removed first. Creates `destination` with its parents when
// missing. Draws a progress bar. Returns false at the first failure, with the reason in `err` as
// one line naming the file concerned; copies made before it stay. Never throws.
bool CheckSOAndCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
                    std::string* err);

// As above, with the dependent's record: a library and copy that `record`
// remembers as unchanged are equal without being read; when only one of them
// is, only the other is hashed and compared with the remembered digest. Every
// library found equal and left untouched is remembered in `record`.
bool CheckSOAndCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
                    QuickCheckRecord* record, std::string* err);

// What a run does with one core library.
enum class LibraryChange {
  kNone,    // the copy holds the same bytes: nothing is written
  kAdd,     // the copy is missing (or its status cannot be determined)
  kModify,  // the copy differs in size or content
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

  // Lists the shared libraries of `source`, to be compared with their copies
  // in `destination`. False with the reason in `err` when the listing fails.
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

 private:
  struct State;
  std::filesystem::path destination_;
  bool digests_ = true;
  std::vector<std::filesystem::path> libraries_;
  std::vector<std::filesystem::path> copies_;
  std::unique_ptr<State> state_;
};

// The core's shared-library directory: the core root followed by "/build/so".
const std::filesystem::path& LibrarySourceDir();

// Whether `source` is a directory that libraries can be listed from; otherwise
// `err` holds the reason CheckSOAndCopy() gives ("<source>: cannot read: ..." or
// "<source>: cannot list: ...").
bool CheckLibrarySource(const std::filesystem::path& source, std::string* err);
