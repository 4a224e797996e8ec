#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "DateTime.h"
#include "IPAddress.h"
#include "IPList.h"

// The client address table: address lists, each held until its expiry moment.
//
// An entry is a pair (expiry moment, list). Entries are kept in ascending order
// of moment, then of list; an entry equal in both parts to one already held is
// not added again, so one list may be held under several moments and several
// lists under one moment. The table has no clock or timer of its own: entries go
// only when the owner calls Update(), and until then a lapsed entry still counts
// in IPExist(). No locks are taken: a table shared between threads must be
// guarded by its owner.
//
// Beside the entries the table keeps an index of what they hold: for every
// address and every other text, the number of held entries whose list holds
// it. So IPExist() costs one parse and one hash lookup whatever the size of the
// table, and Update() costs what it removes.
//
// Exceptions of allocation pass to the caller; Appened, Update, copying and
// assignment that throw leave the table (entries and index) as it was.
class IPTable {
 public:
  // An empty table.
  IPTable();

  // A table holding copies of the entries of `other`.
  IPTable(const IPTable& other);

  // Replaces the entries with copies of those of `other`; on failure the table
  // keeps its own.
  IPTable& operator=(const IPTable& other);

  // Adds the entry (`time`, `list`) unless an equal entry is already held, in
  // which case the table does not change. Logarithmic in the number of entries,
  // plus one index update per address of `list`.
  void Appened(DateTime time, IPList list);

  // Reads DateTime::Now() once and removes every entry whose moment is not later
  // than it: an entry lapses at the very moment its stamp equals the current
  // stamp. Since the entries are in order of moment, the lapsed ones come first,
  // and the walk stops at the first entry that stays: the cost is that of the
  // entries removed. Allocates nothing.
  void Update();

  // True when the list of at least one held entry holds `ip` (lapsed entries not
  // yet removed by Update() included), compared as IPList::Exist compares: an
  // address in any spelling, any other text exactly. False for an empty table.
  // Constant time on average.
  bool IPExist(std::string ip);

 private:
  // Adds one count for each address and text of `list`; on failure takes back
  // what it added and rethrows.
  void Index(const IPList& list);
  // Takes back one count for each address and text of `list`, the first
  // `addresses` addresses and `names` texts of it. Cannot fail.
  void Unindex(const IPList& list, std::size_t addresses, std::size_t names) noexcept;

  std::set<std::pair<DateTime, IPList>> entries_;
  std::unordered_map<kavo::IPAddress, std::size_t, kavo::IPAddressHash> address_index_;
  std::unordered_map<std::string, std::size_t> name_index_;
};
