// IPTable against a plain table that walks every entry: random sequences of
// Appened, Update, copy construction and assignment, with every address
// spelling and non-address text looked up after every step.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "IPTable_reference_test_support.h"

namespace {

TEST(IPTableDifferentialTest, AgreesWithALinearWalkOverRandomSequences) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const kavo::testing::DifferentialRun::ByteSource next = [&] {
      return static_cast<std::uint8_t>(random());
    };
    kavo::testing::DifferentialRun run;
    std::string fault;
    for (int step = 0; step < 400; ++step) {
      ASSERT_TRUE(run.Step(next, &fault)) << "step " << step << ": " << fault;
    }
  }
}

}  // namespace
