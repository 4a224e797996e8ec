#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "file_replace.h"
#include "project_identity.h"
#include "quick_check_record.h"

// The core's header output directory: the core root followed by "/build/kavowsc".
const std::filesystem::path& HeaderSourceDir();

// What a foreseen HeaderMirror would change, by paths relative to its
// destination ("net/IPTable.h").
struct HeaderForesight {
  std::vector<std::string> removed;      // each entry, a directory after what it holds
  std::vector<std::string> directories;  // the directories it would make
  std::vector<std::string> written;      // the files it would write or chmod
};

// The header step of one dependent, done in place: the header directory is
// brought to exactly the state that emptying it and mirroring `source` into it
// (CopyAll) gives, while only what differs is written. Use Prune(), then
// Update(). Prints nothing but Update()'s progress bar; never throws.
class HeaderMirror {
 public:
  // Given `foresight`, the mirror changes nothing and draws nothing: it takes
  // every decision of a run, asks each change of the system as the effective
  // user instead of making it (see effective_access.h), fails where the run
  // would fail with the run's reason, and notes the changes in `foresight`.
  HeaderMirror(std::filesystem::path source, std::filesystem::path destination,
               HeaderForesight* foresight = nullptr);
  ~HeaderMirror();
  HeaderMirror(const HeaderMirror&) = delete;
  HeaderMirror& operator=(const HeaderMirror&) = delete;

  // The clear: lists `source`, creates the destination when it is missing and
  // removes every entry of it that the mirror does not bring back (anything
  // not on the way to a source file, a link, or an entry of the wrong type).
  // A regular file at a file's place and a directory at a directory's place
  // stay. When the mirror is bound to fail (the source is missing or cannot be
  // listed, or a file links outside it) the destination is emptied, as
  // ClearDirectory() does. False, with ClearDirectory()'s reasons, when the
  // destination is no directory or an entry cannot be listed or removed.
  bool Prune(std::string* err);

  // The copy: for each source file in listing order, with the progress bar of
  // CopyAll(), leaves a copy that holds the same bytes (it keeps its inode and
  // modification time; differing permission bits are set), and writes any
  // other through a temporary file and a rename. A pair that `record` (when
  // given) remembers as unchanged is taken as equal without reading it; every
  // pair found equal and left untouched is remembered in it. Fails as CopyAll() does.
  bool Update(QuickCheckRecord* record, std::string* err);

 private:
  struct Plan;
  // Prunes below `directory`, open as `directory_fd`.
  bool PruneDirectory(int directory_fd, const std::filesystem::path& directory,
                      const std::string& relative_dir, std::string* err);
  // Where a file is looked at: the open directories of the source and the
  // copy (-1 when one could not be opened) and the file's name in them.
  struct Place {
    int source_dir;
    int copy_dir;
    std::string_view name;  // the end of the file's relative path, so ending in a NUL
  };
  // `fresh_directory`: the file's directory is one a foreseen mirror makes.
  bool UpdateFile(const std::string& relative, const Place& place, bool fresh_directory,
                  QuickCheckRecord* record, std::string* err);
  // What ReplaceFileWithCopy() would do, foreseen.
  bool ForeseeReplace(const std::filesystem::path& source, const std::string& relative,
                      bool fresh_directory, std::string* err);

  std::filesystem::path source_;
  std::filesystem::path destination_;
  std::unique_ptr<Plan> plan_;
  HeaderForesight* foresight_;
};

// The files of a header directory that come back unchanged from the next
// mirror, by relative path ("net/IPTable.h"): each one's modification time and
// the identity of the source file whose content was found equal to it. Taken
// before the directory is cleared.
using HeaderSnapshot = std::unordered_map<std::string, PreviousFile>;

// Compares each regular file below `header_dir` (links are never followed or
// taken) with the file at the same relative place below `source` (a link there
// counts as the file it points to), and takes those whose content is byte for
// byte the same. Nothing is held in memory but the times and identities.
// Returns an empty snapshot when nothing can be read. Never fails, never throws,
// prints nothing.
HeaderSnapshot SnapshotHeaders(const std::filesystem::path& header_dir,
                               const std::filesystem::path& source);

// Mirrors every regular file below HeaderSourceDir() to the same relative place
// below `destination`, drawing a progress bar. A symbolic link to a file inside
// the source tree is mirrored at the link's own place with that file's content;
// links to directories are not descended into and dangling links are passed
// over. A file that `previous` found byte for byte equal to the one that stood
// at its place gets that file's modification time back, as long as its source
// is still the very file compared; every other file gets a fresh one. Files are
// not flushed to the disk before their rename. Returns false when the source is missing or not a
// directory, when a file links outside the source tree (nothing is then written outside
// `destination`), or when a step fails; files copied before a failure stay, and
// `err` holds the reason as one line naming the file concerned. Never throws.
bool CopyAll(const std::filesystem::path& destination, const HeaderSnapshot& previous,
             std::string* err);

// As CopyAll() with an empty snapshot: every file gets a fresh time.
bool CopyAll(const std::filesystem::path& destination, std::string* err);

// As CopyAll(), mirroring `source` instead of HeaderSourceDir().
bool MirrorTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                const HeaderSnapshot& previous, std::string* err);
bool MirrorTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                std::string* err);

// True when `a` and `b`, both resolved weakly canonically, are the same
// directory or one lies inside the other. False when either cannot be resolved.
bool PathsOverlap(const std::filesystem::path& a, const std::filesystem::path& b);

// Why the run must not empty `header_dir`: it is, lies inside or contains
// HeaderSourceDir(). Empty when it may be emptied.
std::string OverlapReason(const std::filesystem::path& header_dir);

// The same for the header directory of `project`, decided on the project's
// resolved directory; `header_dir` is that header directory as the
// configuration names it, for the reason.
std::string OverlapReason(const ProjectIdentity& project, const std::filesystem::path& header_dir);

// How one entry of a header directory differs from what mirroring makes it.
enum class HeaderChangeKind {
  kAdded,    // a file the mirror writes where there is none
  kChanged,  // a file the mirror writes over different content (or over a non-file)
  kRemoved,  // an entry the mirror does not bring back after the clear
};
struct HeaderChange {
  HeaderChangeKind kind;
  std::string relative;  // "net/IPTable.h"; a removed directory ends in "/" and stands for
                         // everything below it
};

// What emptying `destination` and mirroring `source` into it would change,
// sorted by path, without writing anything. Unchanged files are those that a
// run's snapshot finds equal (SnapshotHeaders), or that `record` (when given)
// remembers as unchanged. False, with the reason the
// mirror itself would give, when `source` cannot be mirrored (missing, not a
// directory, unreadable, or holding a link out of the tree).
bool PreviewMirror(const std::filesystem::path& source, const std::filesystem::path& destination,
                   std::vector<HeaderChange>* changes, std::string* err,
                   const QuickCheckRecord* record = nullptr);

// The files MirrorTree() copies from `source`, by relative path ("net/IPTable.h"),
// in the order it copies them. False, with the reason the mirror gives, when
// `source` cannot be listed (`files` is then empty) or when a file links out of
// the tree (`files` then holds the ones copied before it).
bool ListMirrorFiles(const std::filesystem::path& source, std::vector<std::string>* files,
                     std::string* err);
