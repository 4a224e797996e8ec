#include "build_output_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

TEST(FindPhaseMarkerTest, OnlyTheCxxMarkersCount) {
  struct Case {
    std::string chunk;
    std::optional<BuildPhase> expected;
  };
  const Case cases[] = {
      {"[ 33%] Building CXX object CMakeFiles/app.dir/a.cpp.o\n", BuildPhase::Compiling},
      {"[100%] Linking CXX executable app\n", BuildPhase::Linking},
      {"[100%] Linking CXX shared library libx.so\n", BuildPhase::Linking},
      // The compile marker wins wherever it stands in the chunk.
      {"Linking CXX then Building CXX object", BuildPhase::Compiling},
      {"prefix Building CXX objects and more", BuildPhase::Compiling},
      // Other languages, other case, near misses.
      {"[ 50%] Building C object a.o\n", std::nullopt},
      {"[ 50%] Linking C executable app\n", std::nullopt},
      {"[ 50%] Building Fortran object a.o\n", std::nullopt},
      {"building cxx object a.o\n", std::nullopt},
      {"Building CXX  object a.o\n", std::nullopt},
      {"Linking CX", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindPhaseMarker(c.chunk), c.expected) << c.chunk;
  }
}

TEST(ParseProgressPercentageTest, ReadsLikeStoiBetweenFirstBracketAndFirstPercent) {
  struct Case {
    std::string chunk;
    std::optional<std::int32_t> expected;
  };
  const Case cases[] = {
      {"[  0%] Building CXX object a.o\n", 0},
      {"[ 33%] Building CXX object a.o\n", 33},
      {"[100%] Built target app\n", 100},
      {"make: [ 7%] inside", 7},
      // White space of every kind, one sign, trailing text ignored.
      {"[\t\n\v\f\r 42%]", 42},
      {"[+5%]", 5},
      {"[-0%]", 0},
      {"[-3%]", -3},
      {"[5 of 9 done %]", 5},
      {"[12abc%]", 12},
      {"[00000000000000000000000000099%]", 99},
      // Anything in 32-bit range comes back; the caller decides what to draw.
      {"[250%]", 250},
      {"[2147483647%]", 2147483647},
      {"[-2147483648%]", INT32_MIN},
      // Out of range: not wrapped into a small number.
      {"[2147483648%]", std::nullopt},
      {"[-2147483649%]", std::nullopt},
      {"[4294967346%]", std::nullopt},
      {"[99999999999999999999999999%]", std::nullopt},
      // No digit where one is needed.
      {"[x%]", std::nullopt},
      {"[%]", std::nullopt},
      {"[ %]", std::nullopt},
      {"[+-5%]", std::nullopt},
      {"[- 5%]", std::nullopt},
      {"[+ 5%]", std::nullopt},
      {"[0x10%]", 0},
      // Only the first "[" and the first "%" count.
      {"50% done [7]", std::nullopt},
      {"% [5%]", std::nullopt},
      {"[[5%]", std::nullopt},
      {"[5[6%]", 5},
      {"[5", std::nullopt},
      {"5%]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseProgressPercentage(c.chunk), c.expected) << c.chunk;
  }
}

TEST(ChunkPercentageTest, StepCountsAtTheStartWhenNoPercentIsWritten) {
  struct Case {
    std::string chunk;
    std::optional<std::int32_t> steps;     // ParseStepCountPercentage
    std::optional<std::int32_t> expected;  // ChunkPercentage
  };
  const Case cases[] = {
      {"[3/7] Building CXX object CMakeFiles/app.dir/a.cc.o\n", 42, 42},
      {"[0/5] start", 0, 0},
      {"[7/7] Linking CXX executable app\n", 100, 100},
      {"[1/3]", 33, 33},
      {"[2/3]", 66, 66},
      {"[007/010]", 70, 70},
      {"[18446744073709551615/18446744073709551615] x", 100, 100},
      {"[18446744073709551614/18446744073709551615] x", 99, 99},
      // Not a step count: more done than there are, nothing to do, not at the
      // very start, not digits only, not closed at once, counts past 64 bits.
      {"[8/7] x", std::nullopt, std::nullopt},
      {"[0/0] x", std::nullopt, std::nullopt},
      {" [3/7] x", std::nullopt, std::nullopt},
      {"x[3/7]", std::nullopt, std::nullopt},
      {"[ 3/7] x", std::nullopt, std::nullopt},
      {"[3 /7] x", std::nullopt, std::nullopt},
      {"[+3/7] x", std::nullopt, std::nullopt},
      {"[3/-7] x", std::nullopt, std::nullopt},
      {"[/7] x", std::nullopt, std::nullopt},
      {"[3/] x", std::nullopt, std::nullopt},
      {"[3/7 x", std::nullopt, std::nullopt},
      {"[3/7", std::nullopt, std::nullopt},
      {"[3-7] x", std::nullopt, std::nullopt},
      {"[18446744073709551616/18446744073709551617] x", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      // A percentage read by the first rule wins, even out of range.
      {"[3/7] 80% of the tests", 42, 3},
      {"[ 45%] Building CXX object a.o", std::nullopt, 45},
      {"[1/2] [250%]", 50, 1},
      // The first rule reads a number too large for it.
      {"[3000000000/4000000000] 5%", 75, 75},
      {"[1/2] %", 50, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseStepCountPercentage(c.chunk), c.steps) << c.chunk;
    EXPECT_EQ(ChunkPercentage(c.chunk), c.expected) << c.chunk;
  }
}

}  // namespace
