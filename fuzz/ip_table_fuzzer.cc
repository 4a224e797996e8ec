// IPTable against a plain table that walks every entry, on sequences of
// Appened, Update, copy construction and assignment that the input chooses
// byte by byte; after every step every address spelling and non-address text
// gets the same IPExist answer from both.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_check.h"
#include "net/IPTable_reference_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  const kavo::testing::DifferentialRun::ByteSource next = [&]() -> std::uint8_t {
    return at < size ? data[at++] : 0;
  };
  kavo::testing::DifferentialRun run;
  std::string fault;
  // Every step looks every text up in four tables; longer runs add little.
  for (int step = 0; step < 256 && at < size; ++step) {
    const bool agreed = run.Step(next, &fault);
    if (!agreed) std::fprintf(stderr, "%s\n", fault.c_str());
    KAVO_FUZZ_CHECK(agreed);
  }
  return 0;
}
