/*
 * Fills buffers with random bytes and turns bytes into upper-case hex text. OpenSSL's RAND_bytes
 * is asked in int-sized chunks; the other source is an mt19937_64 made and seeded for each call,
 * with a seed folded from four random_device reads or, if those fail, taken from the clock.
 * SecureRandomHex tries OpenSSL first, then the twister, on the same buffer, and hex-encodes the
 * result. No state is kept between calls.
 */
#include "RandomNumberGenerator.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace RandomNumberGenerator {

namespace {

// The largest request RAND_bytes takes: its count is an int.
constexpr size_t kMaxOpenSSLRequest = 2147483647;

// Indexed only by a nibble, 0 to 15, so the closing null at index 16 is never read.
constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

bool FillWithOpenSSLRandom(unsigned char* buffer, size_t length) {
  try {
    unsigned char* position = buffer;
    size_t remaining = length;
    while (remaining > 0) {
      // For a length of 2147483648 this gives a chunk of 2147483647, then a chunk of 1.
      const size_t chunk = std::min(remaining, kMaxOpenSSLRequest);
      // The cast cannot overflow because chunk is at most INT_MAX. A failing chunk stops the loop,
      // and bytes after it keep their old values.
      if (RAND_bytes(position, static_cast<int>(chunk)) != 1) return false;
      position += chunk;
      remaining -= chunk;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool FillWithSTDMT19937_64(unsigned char* buffer, size_t length) {
  try {
    // A seed is drawn on every call, also when length is 0.
    std::mt19937_64 generator(detail::SeedFromRandomDevice("default"));
    detail::FillFromGenerator(generator, buffer, length);
    return true;
  } catch (...) {
    return false;
  }
}

std::string Bytes2HexString(const unsigned char* data, size_t length) {
  try {
    std::string text;
    // Stops 2 * length from overflowing. For example, SIZE_MAX / 2 + 1 returns empty before data
    // is read.
    if (length > text.max_size() / 2) return {};
    text.resize(2 * length);
    for (size_t i = 0; i < length; ++i) {
      // For 0xAB the high nibble gives 'A' and the low nibble gives 'B'.
      text[2 * i] = kHexDigits[data[i] >> 4];
      text[2 * i + 1] = kHexDigits[data[i] & 0x0F];
    }
    return text;
  } catch (...) {
    return {};
  }
}

std::string SecureRandomHex(size_t byteCount) {
  if (byteCount == 0) return {};
  try {
    // The bytes start uninitialised. Either filler that returns true has written every byte,
    // because a partial OpenSSL fill is fully overwritten by the twister. So only written bytes
    // reach the text.
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(byteCount);
    // Short-circuit: the twister runs only when OpenSSL returned false.
    if (!FillWithOpenSSLRandom(buffer.get(), byteCount) &&
        !FillWithSTDMT19937_64(buffer.get(), byteCount)) {
      return {};
    }
    return Bytes2HexString(buffer.get(), byteCount);
  } catch (...) {
    return {};
  }
}

namespace detail {

std::uint64_t MixSeedWord(std::uint64_t seed, std::uint32_t word) {
  return seed ^ (std::uint64_t{word} + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2));
}

std::uint64_t SeedFromRandomDevice(const std::string& token) {
  try {
    std::random_device device(token);
    std::uint64_t seed = 0;
    // Example: from 0 with a word of 1, the first fold gives 0x9E3779B97F4A7C16.
    for (int i = 0; i < 4; ++i) seed = MixSeedWord(seed, device());
    return seed;
  } catch (...) {
    // Reached when the device cannot be opened with this token or a read throws.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  }
}

void FillFromGenerator(std::mt19937_64& generator, unsigned char* buffer, size_t length) {
  // For length 13, full is 8: one whole output fills bytes 0 to 7, and a second output gives bytes
  // 8 to 12.
  const size_t full = length - length % 8;
  for (size_t i = 0; i < full; i += 8) {
    std::uint64_t value = generator();
    for (size_t b = 0; b < 8; ++b, value >>= 8) buffer[i + b] = static_cast<unsigned char>(value);
  }
  // Exactly one extra output is drawn for the tail, and its high bytes are dropped.
  if (full < length) {
    std::uint64_t value = generator();
    for (size_t i = full; i < length; ++i, value >>= 8) {
      buffer[i] = static_cast<unsigned char>(value);
    }
  }
}

}  // namespace detail

}  // namespace RandomNumberGenerator
