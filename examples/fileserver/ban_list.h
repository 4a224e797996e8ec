#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <kavowsc/net/IPTable.h>

// The bans the server consults, shared by all its threads. The table takes no
// locks of its own, so every use of it here holds `mutex_`; a reload reads the
// file into a new table first and swaps it in, so clients wait for the swap
// only, never for the file.
class BanList {
 public:
  // An empty list.
  BanList();

  // Replaces the bans with those of `file`: one entry per line, "<address or
  // name> <lapse>", where <lapse> is the moment the ban ends in whole seconds
  // since the Unix epoch. Blank lines and lines whose first non-blank character
  // is '#' are skipped. A line of any other form is skipped too, and described
  // in `warnings` as "<file> line <N>: <reason>". When the file cannot be read
  // the bans stay as they were, and false is returned with the reason in `err`.
  bool Load(const std::string& file, std::vector<std::string>& warnings, std::string* err);

  // Whether `client` is banned now: lapsed bans are dropped first.
  bool IsBanned(const std::string& client);

  // The number of entries the last load read.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<IPTable> table_;
  std::size_t size_ = 0;
};
