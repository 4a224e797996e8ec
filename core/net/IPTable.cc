#include "IPTable.h"

#include <cstdint>

IPTable::IPTable() = default;

IPTable::IPTable(const IPTable& other) {
  for (const auto& entry : other.entries_) entries_.insert(entries_.end(), entry);
}

void IPTable::Appened(DateTime time, IPList list) {
  std::pair<DateTime, IPList> entry(time, std::move(list));
  entries_.insert(std::move(entry));
}

void IPTable::Update() {
  const std::int64_t now = DateTime::Now().GetTimeStamp();
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->first.GetTimeStamp() > now) {
      ++it;
    } else {
      it = entries_.erase(it);
    }
  }
}

// By value: the signature that dependents are built against.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
bool IPTable::IPExist(std::string ip) {
  for (const auto& entry : entries_) {
    if (entry.second.Exist(ip)) return true;
  }
  return false;
}
