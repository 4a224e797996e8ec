#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
// brought to hold exactly the regular files below `source` at their relative
// places, and nothing else, while only what differs is written. A symbolic
// link to a file inside the source tree is mirrored at the link's own place
// with that file's content; links to directories are not descended into and
// dangling links are passed over. Use Prune(), then Update(). Prints nothing
// but Update()'s progress bar; never throws. Every reason is one line that
// names the file concerned (see PathReason()).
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
  // destination is no directory, cannot be made, or an entry cannot be listed
  // or removed.
  bool Prune(std::string* err);

  // The copy: for each source file in listing order, drawing a progress bar
  // (nothing for a tree without files), leaves a copy that holds the same
  // bytes (it keeps its inode and modification time; differing permission
  // bits are set), and writes any other through a temporary file and a rename,
  // with the source's permission bits; files are not flushed to the disk
  // before their rename. A pair that `record` (when given) remembers as
  // unchanged is taken as equal without reading it; every pair found equal and
  // left untouched is remembered in it. False when the source cannot be
  // mirrored (missing, not a directory, unreadable, or holding a link that
  // resolves outside it: nothing is then written outside the destination), or
  // when a file cannot be read or written; files done before a failure stay.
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
