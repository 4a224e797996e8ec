#pragma once

#include <initializer_list>
#include <set>
#include <string>

#include "IPAddress.h"

// A set of client addresses, matched as addresses rather than as text.
//
// Every IPv4 or IPv6 address is kept as its 16 bytes (see kavo::IPAddress), so
// "::1" and "0:0:0:0:0:0:0:1" are the same entry, and an IPv4-mapped IPv6
// address ("::ffff:10.0.0.1") is the same entry as the plain IPv4 address
// ("10.0.0.1"). A text that is not an address (a host name, an address with a
// zone suffix, a text holding a NUL byte, anything else) is kept and matched
// exactly as given. Lists are ordered values, so they can be kept in ordered
// containers.
class IPList {
 public:
  // An empty list.
  IPList();

  // A list holding each of `addresses`, as Add() stores them.
  IPList(std::initializer_list<std::string> addresses);

  // Stores `address` in its canonical form; adding one that is already held
  // changes nothing. Never fails (allocation failure aside, which leaves the
  // list as it was).
  void Add(std::string address);

  // True when the list holds `address`, compared in canonical form.
  // Logarithmic in the size of the list.
  bool Exist(std::string address) const;

  // Strict weak ordering of lists under which two lists are equivalent
  // exactly when they are equal (operator==): lexicographic over their
  // addresses in ascending byte order, then over their other texts.
  bool operator<(const IPList& other) const;

  // True when both lists hold the same addresses and the same other texts.
  bool operator==(const IPList& other) const;

 private:
  // The address table indexes what its lists hold.
  friend class IPTable;

  std::set<kavo::IPAddress> addresses_;
  std::set<std::string> names_;  // the texts that are not addresses
};
