#pragma once

#include <set>
#include <string>
#include <utility>

#include "DateTime.h"
#include "IPList.h"

// The client address table: address lists, each held until its expiry moment.
//
// An entry is a pair (expiry moment, list). Entries are kept in ascending order
// of moment, then of list; an entry equal in both parts to one already held is
// not added again, so one list may be held under several moments and several
// lists under one moment. The table has no clock or timer of its own: entries go
// only when the owner calls Update(), and until then a lapsed entry still counts
// in IPExist(). No locks are taken: a table shared between threads must be
// guarded by its owner. Exceptions of DateTime, IPList or allocation pass to the
// caller and leave the table as it was.
class IPTable {
 public:
  // An empty table.
  IPTable();

  // A table holding copies of the entries of `other`, inserted one by one in
  // ascending order.
  IPTable(const IPTable& other);

  // Replaces the entries with copies of those of `other`. Declared so that
  // assigning a table does not lean on the deprecated implicit form.
  IPTable& operator=(const IPTable& other) = default;

  // Adds the entry (`time`, `list`) unless an equal entry is already held, in
  // which case the table does not change. Logarithmic in the number of entries.
  void Appened(DateTime time, IPList list);

  // Reads DateTime::Now() once and removes every entry whose moment is not later
  // than it: an entry lapses at the very moment its stamp equals the current
  // stamp. Every entry is examined; linear in the number of entries.
  void Update();

  // True when the list of at least one held entry holds `ip` (lapsed entries not
  // yet removed by Update() included). Each list is asked with its own copy of
  // `ip`; the walk stops at the first hit. False for an empty table.
  bool IPExist(std::string ip);

 private:
  std::set<std::pair<DateTime, IPList>> entries_;
};
