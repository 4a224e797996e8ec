/*
 * Implements IPList with two sets: a text that parses as an address is stored by its 16 bytes, any
 * other by its exact text. Add and Exist route a text the same way, and ordering and equality
 * compare both sets.
 */
#include "IPList.h"

#include <tuple>
#include <utility>

IPList::IPList() = default;

IPList::IPList(std::initializer_list<std::string> addresses) {
  for (const std::string& address : addresses) Add(address);
}

void IPList::Add(std::string address) {
  kavo::IPAddress bytes;
  if (kavo::ParseIPAddress(address, &bytes)) {
    addresses_.insert(bytes);
  } else {
    names_.insert(std::move(address));
  }
}

// By value: the signature that dependents are built against.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
bool IPList::Exist(std::string address) const {
  kavo::IPAddress bytes;
  // Add put every parsing text into addresses_, so names_ never needs searching for one.
  if (kavo::ParseIPAddress(address, &bytes)) return addresses_.contains(bytes);
  return names_.contains(address);
}

bool IPList::operator<(const IPList& other) const {
  return std::tie(addresses_, names_) < std::tie(other.addresses_, other.names_);
}

bool IPList::operator==(const IPList& other) const {
  return addresses_ == other.addresses_ && names_ == other.names_;
}
