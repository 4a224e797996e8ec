// Swaps two names back and forth with renameat2(RENAME_EXCHANGE), atomically,
// until a count of swaps or a time runs out, and prints how many it made.
//
//   rename_exchange NAME1 NAME2 MAX_SWAPS MAX_SECONDS

#include <fcntl.h>
#include <stdio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: rename_exchange NAME1 NAME2 MAX_SWAPS MAX_SECONDS\n");
    return 2;
  }
  char* end_swaps = nullptr;
  char* end_seconds = nullptr;
  const long max_swaps = std::strtol(argv[3], &end_swaps, 10);
  const long max_seconds = std::strtol(argv[4], &end_seconds, 10);
  if (*end_swaps != '\0' || *end_seconds != '\0' || max_swaps < 0 || max_seconds < 0) {
    std::fprintf(stderr, "rename_exchange: MAX_SWAPS and MAX_SECONDS are whole numbers\n");
    return 2;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
  long swaps = 0;
  while (swaps < max_swaps && std::chrono::steady_clock::now() < deadline) {
    if (renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
      std::perror("rename_exchange");
      return 1;
    }
    ++swaps;
  }
  // An even count leaves both names as they were.
  if (swaps % 2 == 1 && renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0) {
    ++swaps;
  }
  std::printf("%ld\n", swaps);
  return 0;
}
