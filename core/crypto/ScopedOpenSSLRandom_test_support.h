#pragma once

// Test-only: puts a fake generator behind RAND_bytes. Not part of the staged
// header tree (its name ends in _test_support.h).

#include <openssl/types.h>

#include <cstddef>
#include <vector>

namespace kavo::testing {

// While the object lives, RAND_bytes on the constructing thread draws from a
// fake generator in a library context of its own, which records the size of
// every request that reaches it and answers as `mode` says. OpenSSL takes each
// RAND_bytes call as one request here. The thread's previous default context
// is restored when the object goes. Throws std::runtime_error when OpenSSL
// refuses the set-up.
class ScopedOpenSSLRandom {
 public:
  enum class Mode {
    kFill,              // fill the request with `fill_byte`, succeed
    kSucceedUntouched,  // succeed without writing (for requests too large to touch)
    kFail,              // report failure without writing
  };

  explicit ScopedOpenSSLRandom(Mode mode, unsigned char fill_byte = 0xA5);
  ~ScopedOpenSSLRandom();
  ScopedOpenSSLRandom(const ScopedOpenSSLRandom&) = delete;
  ScopedOpenSSLRandom& operator=(const ScopedOpenSSLRandom&) = delete;

  // The sizes of the requests the fake generator got, in order.
  const std::vector<std::size_t>& requests() const { return state_.requests; }

  // What the fake generator's callbacks read and write.
  struct State {
    Mode mode;
    unsigned char fill_byte;
    std::vector<std::size_t> requests;
  };

 private:
  State state_;
  OSSL_LIB_CTX* context_ = nullptr;
  OSSL_PROVIDER* provider_ = nullptr;
  OSSL_LIB_CTX* previous_default_ = nullptr;
};

}  // namespace kavo::testing
