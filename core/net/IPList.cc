#include "IPList.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <utility>

namespace {

// The canonical text of `address` when it is an IPv4 or IPv6 address (an
// IPv4-mapped IPv6 address becomes its IPv4 text); otherwise `address` itself.
std::string Canonical(std::string address) {
  char text[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  // inet_pton takes IPv4 only in its one dotted-decimal form (no leading
  // zeros, four parts), which is already the canonical text.
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return address;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
      if (inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr) return text;
    } else if (inet_ntop(AF_INET6, &v6, text, sizeof text) != nullptr) {
      return text;
    }
  }
  return address;
}

}  // namespace

IPList::IPList() = default;

IPList::IPList(std::initializer_list<std::string> addresses) {
  for (const std::string& address : addresses) Add(address);
}

void IPList::Add(std::string address) { addresses_.insert(Canonical(std::move(address))); }

bool IPList::Exist(std::string address) const {
  return addresses_.find(Canonical(std::move(address))) != addresses_.end();
}

bool IPList::operator<(const IPList& other) const { return addresses_ < other.addresses_; }

bool IPList::operator==(const IPList& other) const { return addresses_ == other.addresses_; }
