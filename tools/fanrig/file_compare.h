#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "file_identity.h"

// What reading a file, or a file and its copy side by side, found.
struct ContentCheck {
  std::string err;           // not empty: a file could not be read or hashed, for this reason
  bool differ = false;       // the two files differ; reading stopped there and no digest is given
  std::string digest;        // SHA-256 of the (first) file, read in full
  std::string other_digest;  // SHA-256 of the second file, read in full
  std::optional<FileIdentity> identity;        // of the (first) file, when it stayed the same one
                                               // while it was read in full
  std::optional<FileIdentity> other_identity;  // the same for the second file
};

// Reads `file` in full and gives its SHA-256 digest and identity. On failure
// `err` is "<file>: cannot read: <reason>" (or "cannot hash") and no digest is
// given: a digest of part of a file never passes for the file's.
ContentCheck DigestFile(const std::filesystem::path& file);

// Reads `file` and `other` side by side in equal blocks, each into its own
// SHA-256 digest, and stops at the first block that differs (`differ`). When
// no block differs, both digests are given as DigestFile gives them. A read
// failure of `file` is reported before one of `other`, as if `file` had been
// read in full first; a failure after the first differing block goes unseen.
// With `digests` false nothing is hashed: only `differ` (and `err`) is given,
// which answers the same question, since files whose every block is equal have
// equal digests.
ContentCheck CompareFiles(const std::filesystem::path& file, const std::filesystem::path& other,
                          bool digests = true);
