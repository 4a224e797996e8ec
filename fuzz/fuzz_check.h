#pragma once

#include <cstdio>
#include <cstdlib>

// Aborts the fuzz run when `condition` is false, naming the property, so that
// libFuzzer records the input as a finding.
#define KAVO_FUZZ_CHECK(condition)                                                              \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "property violated at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                             \
    }                                                                                           \
  } while (false)
