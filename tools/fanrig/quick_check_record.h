#pragma once

#include <time.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "file_identity.h"

// What a run remembers of one dependent: for each header and library that it
// found equal to the core's, the identity of both files at that moment (and,
// for a library, the SHA-256 both had). The next run takes a pair whose two
// identities are unchanged, and settled (see IsSettled), as equal without
// reading either file.
//
// A record belongs to one dependent and is used by one thread at a time.

// The key prefix of a versioned library entry ("v:libver.so.1") that a run put
// in a dependent's so/: only its copy identity is remembered, so that the
// entry is known as the run's own (and may go when the core drops it) for as
// long as nobody changed it. "--checksum" keeps these.
inline constexpr std::string_view kOwnedEntryPrefix = "v:";

// The identities of a core file and of its copy in a dependent when they were
// last found equal. `digest` is the SHA-256 (hex) of both; empty for a header.
struct RememberedPair {
  FileIdentity source;
  FileIdentity copy;
  std::string digest;

  bool operator==(const RememberedPair& other) const = default;
};

class QuickCheckRecord {
 public:
  // An empty record for the dependent whose project directory is
  // `project_dir`: every pair is compared. A run names the project by its
  // resolved directory (ProjectIdentity::directory), so that every name of one
  // project finds the one record.
  explicit QuickCheckRecord(const std::filesystem::path& project_dir);

  const std::filesystem::path& project_dir() const { return project_dir_; }

  // The pair remembered under `key` ("h:net/IPTable.h" for a header, "l:libkavo.so"
  // for a library) when both `source` and `copy` are still the very files
  // remembered and settled; nullptr when either must be compared by content.
  const RememberedPair* Unchanged(std::string_view key, const FileIdentity& source,
                                  const FileIdentity& copy) const;

  // The pair remembered under `key` whose copy is still the very file
  // remembered and settled, whatever became of the source; nullptr otherwise.
  const RememberedPair* CopyUnchanged(std::string_view key, const FileIdentity& copy) const;

  // The same for the source.
  const RememberedPair* SourceUnchanged(std::string_view key, const FileIdentity& source) const;

  // Remembers that the files of `pair`, both looked at after this record was
  // started (Start), were found equal. Pairs not remembered again before the
  // record is saved are forgotten.
  void Remember(std::string_view key, RememberedPair pair);

  // Starts a run's remembering: what the run finds is stamped with this
  // moment, taken before any file of the run is looked at.
  void Start();

  // Whether saving would change what is stored: a pair added, changed or
  // forgotten, or one that had to be compared again.
  bool Changed() const;

  // What Load gave: its moment, and its pair under `key` (nullptr when none).
  timespec stored_moment() const { return moment_; }
  const RememberedPair* Stored(std::string_view key) const;
  std::size_t stored_count() const { return pairs_.size(); }

  // What this run found: its moment, and every pair remembered since Start().
  timespec run_moment() const { return run_moment_; }
  std::size_t run_count() const { return kept_ + run_pairs_.size(); }
  void ForEachRunPair(
      const std::function<void(std::string_view key, const RememberedPair& pair)>& visit) const;

  // What a loaded record held: what the run compares against.
  void SetStored(timespec moment, std::vector<std::pair<std::string, RememberedPair>>&& pairs);
  // The same pair by pair, for a loader: StartStored() forgets what was
  // stored and makes room for `count` pairs, AddStored() adds one.
  void StartStored(timespec moment, std::size_t count);
  void AddStored(std::string key, RememberedPair pair);
  // Forgets every stored pair whose key does not begin with `prefix`.
  void KeepStoredOnly(std::string_view prefix);

 private:
  // Looked up by std::string_view, without making a string of the key.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>()(key);
    }
  };
  struct StoredPair {
    RememberedPair pair;
    bool kept = false;  // remembered again, as it was, by this run
  };

  const RememberedPair* Find(std::string_view key) const;

  std::filesystem::path project_dir_;
  // What the last run stored, and the moment its identities were taken after.
  timespec moment_{};
  std::unordered_map<std::string, StoredPair, KeyHash, std::equal_to<>> pairs_;
  // What this run found: the stored pairs it kept, and those it found anew.
  timespec run_moment_{};
  std::size_t kept_ = 0;
  std::unordered_map<std::string, RememberedPair, KeyHash, std::equal_to<>> run_pairs_;
  bool refreshed_ = false;  // a stored pair was not trusted but found equal again
};

// True when `identity`'s modification and change times are both older than
// `moment` by more than the file system's time granularity allows: a file
// written after `moment` can then not have kept that identity. A time whose
// nanoseconds are zero may come from a file system that counts whole seconds
// (or two of them) and is given a wide margin; any other only the clock's tick.
bool IsSettled(const FileIdentity& identity, timespec moment);

// Compare every file by content and refresh the records ("--checksum"): a
// loaded record then remembers no pair, only the entries a run put in a
// dependent (kOwnedEntryPrefix). Set once, before any record is loaded.
void SetCompareEverything(bool compare_everything);

// The directory of the records: $XDG_CACHE_HOME/fanrig when that is an
// absolute path, else $HOME/.cache/fanrig. Empty when neither is set.
std::filesystem::path RecordDirectory();

// The record file of the dependent in `project_dir` below `directory`: named
// from a hash of the absolute project path.
std::filesystem::path RecordFile(const std::filesystem::path& directory,
                                 const std::filesystem::path& project_dir);

// The record of the dependent in `project_dir` (its resolved directory, as
// for the constructor), read only. One that is missing,
// unreadable, truncated, of another format or for another path gives an
// empty record (everything is compared); never an error. Prints nothing.
QuickCheckRecord LoadRecord(const std::filesystem::path& project_dir);

// Stores what `record` remembered since Start(), through a temporary file and
// a rename, when that differs from what it was loaded with. A failure is one
// warning on standard error per process (the first warning only). Never throws.
void SaveRecord(const QuickCheckRecord& record);

// Whether a run may use and store records: the record directory exists (it
// is created when missing) and a file can be written in it. Checked once per
// process, with one warning on standard error when it fails; false also after
// SaveRecord warned. A run that cannot store its records compares everything.
bool RecordsWritable();
