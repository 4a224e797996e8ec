#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// What a step changed in a directory, found by looking at the directory
// before and after it: a file whose identity (device, inode, change time)
// differs, or that is new, was written; an entry that went was removed. The
// mirror and the library copy write every file they change through a rename
// (a new inode) or set its permission bits (a new change time), and leave
// every other file untouched, so the comparison names exactly what they did.
class DirectoryState {
 public:
  // The entries of `directory` (links are entries, never followed): all below
  // it when `recursive`, else only those directly in it. What cannot be
  // listed is left out.
  static DirectoryState Of(const std::filesystem::path& directory, bool recursive);

  // The lines, in the dry run's form and order, that tell this state from
  // `after`, each path behind `prefix` ("kavowsc/"): "A" for a file that is
  // new, "M" for one written over an entry, "D" for an entry that went, named
  // once by the highest directory that went with it (ending in "/").
  std::vector<std::string> ChangesTo(const DirectoryState& after, std::string_view prefix) const;

 private:
  struct Entry {
    bool directory = false;
    bool file = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t change_seconds = 0;
    long change_nanoseconds = 0;

    bool SameFile(const Entry& other) const;
  };
  void Add(const std::filesystem::path& directory, const std::string& relative, bool recursive);

  std::map<std::string, Entry> entries_;  // by path relative to the directory
};
