/*
 * Tests hex conversion, the token form, both fillers, the splitting of OpenSSL requests, and the
 * fallback on OpenSSL failure. The seed fold and the byte layout are checked against reference
 * mt19937_64 generators started from seed 5489. Tests that construct ScopedOpenSSLRandom replace
 * the thread's default OpenSSL generator for their scope. Each RAND_bytes request length is then
 * recorded, and the test chooses whether it fills, succeeds untouched or fails. Earlier statements
 * in the same test and the other tests use the real OpenSSL generator.
 */
#include "RandomNumberGenerator.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ScopedOpenSSLRandom_test_support.h"

namespace {

namespace rng = RandomNumberGenerator;
using kavo::testing::ScopedOpenSSLRandom;

// True also for the empty string, so callers check the length separately.
bool IsUpperHex(const std::string& text) {
  return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// A large anonymous mapping that costs no memory until written.
class LazyBuffer {
 public:
  // MAP_NORESERVE with pages that are never written lets buffers of several GiB exist without
  // using memory. On failure data_ stays null, and the test asserts on that.
  explicit LazyBuffer(size_t size) : size_(size) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
  }
  ~LazyBuffer() {
    // Unmaps only a successful mapping, with the size it was made with.
    if (data_ != nullptr) munmap(data_, size_);
  }
  // Copying is deleted so that two owners never unmap the same range.
  LazyBuffer(const LazyBuffer&) = delete;
  LazyBuffer& operator=(const LazyBuffer&) = delete;
  unsigned char* data() const { return data_; }

 private:
  size_t size_;
  unsigned char* data_ = nullptr;
};

TEST(Bytes2HexStringTest, WritesUpperCaseHighNibbleFirst) {
  const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(rng::Bytes2HexString(bytes, 3), "00ABFF");
  EXPECT_EQ(rng::Bytes2HexString(bytes, 0), "");
  // A null pointer is allowed for length 0, because the loop reads no byte.
  EXPECT_EQ(rng::Bytes2HexString(nullptr, 0), "");

  unsigned char all[256];
  std::string expected;
  for (int i = 0; i < 256; ++i) {
    all[i] = static_cast<unsigned char>(i);
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", i);
    expected += pair;
  }
  EXPECT_EQ(rng::Bytes2HexString(all, 256), expected);
}

TEST(Bytes2HexStringTest, TextTooLongToMakeIsEmpty) {
  const unsigned char byte = 0;
  // This length is larger than max_size() / 2, so the function returns before reading past the
  // single byte.
  EXPECT_EQ(rng::Bytes2HexString(&byte, SIZE_MAX / 2 + 1), "");
}

TEST(SecureRandomHexTest, GivesTwoUpperCaseHexCharactersPerByte) {
  EXPECT_EQ(rng::SecureRandomHex(0), "");
  for (size_t count : {1, 7, 16, 33}) {
    const std::string token = rng::SecureRandomHex(count);
    EXPECT_EQ(token.size(), 2 * count);
    EXPECT_TRUE(IsUpperHex(token)) << token;
  }
  // Two 16-byte tokens match only with probability 2^-128.
  EXPECT_NE(rng::SecureRandomHex(16), rng::SecureRandomHex(16));
}

TEST(FillersTest, ZeroLengthSucceedsAndLeavesTheBufferAlone) {
  unsigned char buffer[4] = {1, 2, 3, 4};
  EXPECT_TRUE(rng::FillWithOpenSSLRandom(buffer, 0));
  EXPECT_TRUE(rng::FillWithSTDMT19937_64(buffer, 0));
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[3], 4);

  ScopedOpenSSLRandom openssl(ScopedOpenSSLRandom::Mode::kFill);
  EXPECT_TRUE(rng::FillWithOpenSSLRandom(buffer, 0));
  // With length 0 the loop never runs, so not even a zero-byte request reaches the generator.
  EXPECT_TRUE(openssl.requests().empty());  // RAND_bytes was not called
}

TEST(FillersTest, MersenneTwisterFillerFillsWholeBuffersDifferentlyEachCall) {
  std::vector<unsigned char> a(1000, 0), b(1000, 0);
  ASSERT_TRUE(rng::FillWithSTDMT19937_64(a.data(), a.size()));
  ASSERT_TRUE(rng::FillWithSTDMT19937_64(b.data(), b.size()));
  EXPECT_NE(a, b);
  // A 1000-byte fill from a working generator has no run of 16 zero bytes.
  EXPECT_EQ(std::search_n(a.begin(), a.end(), 16, 0), a.end());
}

TEST(OpenSSLFillerTest, DrawsFromRandBytes) {
  ScopedOpenSSLRandom openssl(ScopedOpenSSLRandom::Mode::kFill, 0x5C);
  std::vector<unsigned char> buffer(100, 0);
  EXPECT_TRUE(rng::FillWithOpenSSLRandom(buffer.data(), buffer.size()));
  EXPECT_EQ(openssl.requests(), std::vector<size_t>{100});
  EXPECT_EQ(buffer, std::vector<unsigned char>(100, 0x5C));
  // A token comes from OpenSSL first.
  EXPECT_EQ(rng::SecureRandomHex(3), "5C5C5C");
}

TEST(OpenSSLFillerTest, SplitsRequestsAtTheLargestIntCount) {
  constexpr size_t kMax = 2147483647;
  struct Case {
    size_t length;
    std::vector<size_t> requests;
  };
  // Each case lists the chunks FillWithOpenSSLRandom must request. For example, 2 * kMax + 7
  // becomes kMax, kMax, 7.
  const Case cases[] = {
      {kMax, {kMax}},
      {kMax + 1, {kMax, 1}},
      {2 * kMax + 7, {kMax, kMax, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // A lazy mapping is needed because the cases reach about 4 GiB. It stays unwritten because
    // kSucceedUntouched never writes the output.
    LazyBuffer buffer(c.length);
    ASSERT_NE(buffer.data(), nullptr);
    // A fresh fake per case, so requests() holds only this case's calls.
    ScopedOpenSSLRandom openssl(ScopedOpenSSLRandom::Mode::kSucceedUntouched);
    EXPECT_TRUE(rng::FillWithOpenSSLRandom(buffer.data(), c.length));
    EXPECT_EQ(openssl.requests(), c.requests);
  }
}

TEST(OpenSSLFillerTest, FailureIsReportedAndTheBufferLeftAsItWas) {
  ScopedOpenSSLRandom openssl(ScopedOpenSSLRandom::Mode::kFail);
  std::vector<unsigned char> buffer(5, 7);
  EXPECT_FALSE(rng::FillWithOpenSSLRandom(buffer.data(), buffer.size()));
  EXPECT_EQ(openssl.requests(), std::vector<size_t>{5});
  // The fake fails before writing, so the buffer keeps its 7s. This checks that a failed request
  // changes nothing.
  EXPECT_EQ(buffer, std::vector<unsigned char>(5, 7));
}

TEST(OpenSSLFillerTest, TokenFallsBackToTheMersenneTwisterWhenRandBytesFails) {
  ScopedOpenSSLRandom openssl(ScopedOpenSSLRandom::Mode::kFail);
  const std::string first = rng::SecureRandomHex(16);
  const std::string second = rng::SecureRandomHex(16);
  EXPECT_EQ(openssl.requests(), (std::vector<size_t>{16, 16}));  // OpenSSL was asked
  EXPECT_EQ(first.size(), 32u);
  EXPECT_TRUE(IsUpperHex(first)) << first;
  EXPECT_EQ(second.size(), 32u);
  // Each token used a twister freshly seeded from the random device. Two 32-character tokens from
  // different seeds are not expected to match.
  EXPECT_NE(first, second);  // freshly seeded for each call
}

TEST(MersenneTwisterTest, GeneratorIsTheStandardMt19937_64) {
  // The default seed, whose 10000th output the standard names.
  // NOLINTNEXTLINE(cert-msc51-cpp)
  std::mt19937_64 generator(5489);
  generator.discard(9999);
  EXPECT_EQ(generator(), 9981545732273789042ULL);
}

TEST(MersenneTwisterTest, FillTakesOutputsLeastSignificantByteFirst) {
  // The lengths cover empty, short, exactly one group, one group plus a tail, and two groups plus
  // a tail.
  for (size_t length : {0, 1, 7, 8, 9, 13, 16, 21}) {
    SCOPED_TRACE(length);
    // Two generators in the same known state.
    // NOLINTNEXTLINE(cert-msc51-cpp)
    std::mt19937_64 filler(5489), reference(5489);
    // One extra 0xEE byte past the length catches any write beyond the buffer.
    std::vector<unsigned char> buffer(length + 1, 0xEE);
    rng::detail::FillFromGenerator(filler, buffer.data(), length);

    std::vector<unsigned char> expected;
    while (expected.size() < length) {
      std::uint64_t output = reference();
      for (int b = 0; b < 8 && expected.size() < length; ++b, output >>= 8) {
        expected.push_back(static_cast<unsigned char>(output));
      }
    }
    expected.push_back(0xEE);  // the byte after the buffer is not written
    EXPECT_EQ(buffer, expected);
    // The filler must draw ceil(length / 8) outputs, for example 2 for 13, so its next output
    // equals the reference's next output.
    EXPECT_EQ(filler(), reference()) << "one output per started group of eight";
  }
}

TEST(MersenneTwisterTest, ThirteenByteFillLayout) {
  // A known state, set again after taking the expected outputs.
  std::mt19937_64 generator(5489);  // NOLINT(cert-msc51-cpp)
  const std::uint64_t first = generator();
  const std::uint64_t second = generator();
  // Reseeding restores the state that produced first and second.
  generator.seed(5489);  // NOLINT(cert-msc51-cpp)
  unsigned char buffer[13];
  rng::detail::FillFromGenerator(generator, buffer, 13);
  // For 13 bytes, buffer[0..7] are the bytes of the first output, lowest first, and buffer[8..12]
  // are the five low bytes of the second output.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[i], (first >> (8 * i)) & 0xFF) << i;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(buffer[8 + i], (second >> (8 * i)) & 0xFF) << i;
}

TEST(MersenneTwisterTest, SeedFoldMatchesKnownValues) {
  std::uint64_t seed = 0;
  // From 0: 0 XOR (1 + 0x9E3779B97F4A7C15 + 0 + 0) equals 0x9E3779B97F4A7C16.
  seed = rng::detail::MixSeedWord(seed, 1);
  EXPECT_EQ(seed, 0x9E3779B97F4A7C16ULL);
  seed = rng::detail::MixSeedWord(seed, 2);
  EXPECT_EQ(seed, 0xCD94BF3ECEF65C8AULL);
  seed = rng::detail::MixSeedWord(seed, 0xFFFFFFFF);
  EXPECT_EQ(seed, 0xFB58C6033E69693CULL);
  seed = rng::detail::MixSeedWord(seed, 0x12345678);
  EXPECT_EQ(seed, 0x4867EA0AC51A12E0ULL);
}

TEST(MersenneTwisterTest, UnusableRandomDeviceSeedsFromTheClock) {
  const auto nanoseconds = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  };
  const std::uint64_t before = nanoseconds();
  // An unknown token makes the std::random_device constructor throw, so the seed must be a clock
  // reading taken between before and after.
  const std::uint64_t seed = rng::detail::SeedFromRandomDevice("kavo-no-such-device");
  const std::uint64_t after = nanoseconds();
  EXPECT_LE(before, seed);
  EXPECT_LE(seed, after);

  // Two seeds folded from real device reads are expected to differ.
  EXPECT_NE(rng::detail::SeedFromRandomDevice("default"),
            rng::detail::SeedFromRandomDevice("default"));
}

}  // namespace
