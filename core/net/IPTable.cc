/*
 * Implements IPTable as a set of (expiry, list) entries plus two hash maps counting, for each
 * address and other text, how many held lists hold it. Appened indexes a newly inserted entry,
 * Update unindexes and erases the lapsed prefix, and IPExist answers from the counts alone. Index
 * and Unindex keep the counts matching the entries, taking back partial work when an allocation
 * throws.
 */
#include "IPTable.h"

#include <cstdint>

IPTable::IPTable() = default;

IPTable::IPTable(const IPTable& other)
    : entries_(other.entries_),
      address_index_(other.address_index_),
      name_index_(other.name_index_) {}

IPTable& IPTable::operator=(const IPTable& other) {
  // Copying first and then only swapping means a throwing copy leaves this table untouched.
  IPTable copy(other);
  entries_.swap(copy.entries_);
  address_index_.swap(copy.address_index_);
  name_index_.swap(copy.name_index_);
  return *this;
}

void IPTable::Appened(DateTime time, IPList list) {
  const auto [entry, inserted] = entries_.emplace(time, std::move(list));
  // A duplicate was not inserted, so counting its list again would leave counts that Update could
  // never bring back to zero.
  if (!inserted) return;
  try {
    Index(entry->second);
  } catch (...) {
    // Index has already taken back its own counts; erasing the entry restores the table before the
    // exception goes on.
    entries_.erase(entry);
    throw;
  }
}

void IPTable::Update() {
  const std::int64_t now = DateTime::Now().GetTimeStamp();
  // DateTime orders moments as their stamps do, so the set holds the lapsed
  // entries as a prefix.
  auto first_kept = entries_.begin();
  // With entries at 5, 10 and 20 and now at 10, the walk unindexes the first two and stops at 20.
  for (; first_kept != entries_.end() && first_kept->first.GetTimeStamp() <= now; ++first_kept) {
    Unindex(first_kept->second, first_kept->second.addresses_.size(),
            first_kept->second.names_.size());
  }
  // The lists are unindexed while still held, then dropped in one range erase, which allocates
  // nothing.
  entries_.erase(entries_.begin(), first_kept);
}

// By value: the signature that dependents are built against.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
bool IPTable::IPExist(std::string ip) {
  if (entries_.empty()) return false;
  kavo::IPAddress address;
  if (kavo::ParseIPAddress(ip, &address)) return address_index_.contains(address);
  return name_index_.contains(ip);
}

void IPTable::Index(const IPList& list) {
  std::size_t addresses = 0;
  std::size_t names = 0;
  try {
    for (const kavo::IPAddress& address : list.addresses_) {
      ++address_index_[address];
      ++addresses;
    }
    for (const std::string& name : list.names_) {
      ++name_index_[name];
      ++names;
    }
  } catch (...) {
    // The counters hold only the increments that succeeded: if inserting the third address throws,
    // addresses is 2 and just those two are taken back.
    Unindex(list, addresses, names);
    throw;
  }
}

void IPTable::Unindex(const IPList& list, std::size_t addresses, std::size_t names) noexcept {
  // Each of these keys was counted by Index, so find() finds it.
  for (auto it = list.addresses_.begin(); addresses > 0; ++it, --addresses) {
    const auto counted = address_index_.find(*it);
    // A key is erased at zero, so contains() in IPExist means held by at least one entry.
    if (--counted->second == 0) address_index_.erase(counted);
  }
  for (auto it = list.names_.begin(); names > 0; ++it, --names) {
    const auto counted = name_index_.find(*it);
    if (--counted->second == 0) name_index_.erase(counted);
  }
}
