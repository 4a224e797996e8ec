#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace kavo {

// An IPv4 or IPv6 address as its 16 bytes in network order. An IPv4 address is
// held as its IPv4-mapped IPv6 form (::ffff:a.b.c.d), so "10.0.0.1" and
// "::ffff:10.0.0.1" give the same bytes, while the IPv4-compatible form
// "::10.0.0.1" gives other bytes.
using IPAddress = std::array<unsigned char, 16>;

// Parses `text` as inet_pton does: an IPv4 address in its one dotted-decimal
// form (four parts, no leading zeros) or an IPv6 address in any of its
// spellings (compressed or not, either case of hex digits, a dotted IPv4
// tail). Returns false, leaving `*address` unspecified, for any other text,
// among them host names, zone suffixes ("fe80::1%eth0") and texts holding a
// NUL byte. Cannot fail.
bool ParseIPAddress(const std::string& text, IPAddress* address) noexcept;

// Hash of an address for unordered containers. Keyed with a value drawn once
// per process, so that a client cannot choose addresses that all fall into one
// bucket of a table it does not know the key of. Cannot fail.
struct IPAddressHash {
  std::size_t operator()(const IPAddress& address) const noexcept;
};

}  // namespace kavo
