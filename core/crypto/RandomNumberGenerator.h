#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

// Random bytes and random hexadecimal tokens for the web-server core.
//
// Strength of the sources, strongest first:
//  1. OpenSSL's generator (RAND_bytes): a cryptographically secure DRBG seeded
//     by the operating system. Fit for session identifiers, keys and any other
//     secret. FillWithOpenSSLRandom uses only this source.
//  2. The fallback, FillWithSTDMT19937_64: a 64-bit Mersenne Twister seeded with
//     64 bits folded from four reads of std::random_device. It is NOT
//     cryptographically secure: every output stream is fixed by a 64-bit seed,
//     and 312 consecutive outputs reveal its whole state, so that everything it
//     produces before and after can be computed.
//  3. When even the random device fails, the fallback is seeded with the wall
//     clock in nanoseconds: anyone who knows roughly when a token was made can
//     search the few candidate seeds and reproduce it.
//
// SecureRandomHex falls back from 1 to 2 (and 3) silently: its tokens have the
// same length and form whichever source made them. A caller that must not hand
// out a weaker token calls FillWithOpenSSLRandom itself and treats `false` as a
// hard failure, then converts the bytes with Bytes2HexString.
//
// The operations keep no state and share none, so any number of threads may
// call them at once. None of them raises: each catches everything and returns
// its failure value.
namespace RandomNumberGenerator {

// Fills `buffer[0, length)` from OpenSSL's generator, in requests of at most
// 2147483647 bytes. True when every byte was filled (at once for `length` 0).
// False when OpenSSL reports a failure: the bytes of the requests before the
// failing one are filled, the rest of the buffer is left as it was.
bool FillWithOpenSSLRandom(unsigned char* buffer, size_t length);

// Fills `buffer[0, length)` from a Mersenne Twister (MT19937-64) made and
// seeded for this call only (see the strength notes above): eight bytes per
// output, least significant byte first; a last partial group takes the low
// bytes of one more output. The seed is drawn also when `length` is 0. True
// whenever the buffer was filled, also when the seed came from the clock; false
// only on an unexpected exception.
bool FillWithSTDMT19937_64(unsigned char* buffer, size_t length);

// The upper-case hexadecimal text of `data[0, length)`: two characters from
// "0123456789ABCDEF" per byte, high nibble first. Empty for `length` 0, and
// empty when the text cannot be made (too long, or memory exhausted).
std::string Bytes2HexString(const unsigned char* data, size_t length);

// A token of `byteCount` random bytes as 2 x `byteCount` upper-case hexadecimal
// characters. The bytes come from OpenSSL, or, when OpenSSL fails, silently
// from FillWithSTDMT19937_64 (see the strength notes above). Empty when
// `byteCount` is 0 or no token could be made.
std::string SecureRandomHex(size_t byteCount);

// The steps of FillWithSTDMT19937_64, open to tests.
namespace detail {

// One step of the seed fold: `seed` XOR (`word` + 0x9E3779B97F4A7C15 +
// (`seed` << 6) + (`seed` >> 2)), modulo 2^64.
std::uint64_t MixSeedWord(std::uint64_t seed, std::uint32_t word);

// Opens std::random_device with `token`, folds four 32-bit reads into a seed
// with MixSeedWord starting from 0, and closes it again. When opening or a read
// fails, the seed is the wall-clock time in nanoseconds since the Unix epoch
// instead; nothing is reported.
std::uint64_t SeedFromRandomDevice(const std::string& token);

// Fills `buffer[0, length)` from `generator`: each full group of eight bytes
// takes the next output, least significant byte first; when `length` is not a
// multiple of eight, one more output gives its (`length` mod 8) least
// significant bytes, least significant first, to the end of the buffer.
void FillFromGenerator(std::mt19937_64& generator, unsigned char* buffer, size_t length);

}  // namespace detail

}  // namespace RandomNumberGenerator
