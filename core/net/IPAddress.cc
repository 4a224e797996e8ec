#include "IPAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

namespace kavo {
namespace {

// The per-process key of IPAddressHash: from the system's random source, or,
// should that fail, from the clock.
std::uint64_t DrawHashKey() noexcept {
  try {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  } catch (...) {
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

// The finalising mix of a 64-bit hash: every input bit moves about half the
// output bits.
std::uint64_t Mix(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

}  // namespace

bool ParseIPAddress(const std::string& text, IPAddress* address) noexcept {
  // inet_pton reads up to the first NUL; a text with one inside is not one
  // address but an address followed by something else.
  if (text.find('\0') != std::string::npos) return false;
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    address->fill(0);
    (*address)[10] = 0xff;
    (*address)[11] = 0xff;
    std::memcpy(address->data() + 12, &v4, sizeof v4);
    return true;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(address->data(), &v6, address->size());
    return true;
  }
  return false;
}

std::size_t IPAddressHash::operator()(const IPAddress& address) const noexcept {
  static const std::uint64_t key = DrawHashKey();
  std::uint64_t high;
  std::uint64_t low;
  std::memcpy(&high, address.data(), sizeof high);
  std::memcpy(&low, address.data() + sizeof high, sizeof low);
  return static_cast<std::size_t>(Mix(Mix(high ^ key) + low));
}

}  // namespace kavo
