// Times the file steps of fanrig in one process, for files_bench.sh. Progress
// bars go to standard output; the timings, in milliseconds, to standard error.
//
//   files_bench mirror SOURCE DESTINATION keep|fresh
//   files_bench sync SOURCE DESTINATION...

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "directory_clear.h"
#include "header_mirror.h"
#include "library_sync.h"

namespace {

// Processor time (user and system) of this process so far, in milliseconds:
// less disturbed than the wall clock on a machine that other work keeps busy.
double CpuMilliseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "mirror") == 0) {
    const std::filesystem::path source = argv[2], destination = argv[3];
    const bool keep = std::strcmp(argv[4], "keep") == 0;
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = CpuMilliseconds();
    const HeaderSnapshot previous = keep ? SnapshotHeaders(destination, source) : HeaderSnapshot();
    const double snapshot = Milliseconds(start), cpu_snapshot = CpuMilliseconds() - cpu_start;
    if (!ClearDirectory(destination, &err)) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
    const double cleared = Milliseconds(start), cpu_cleared = CpuMilliseconds() - cpu_start;
    if (!MirrorTree(source, destination, previous, &err)) {
      return std::fprintf(stderr, "%s\n", err.c_str()), 1;
    }
    // wall: total snapshot clear; processor: total snapshot clear
    std::fprintf(stderr, "%.1f %.1f %.1f %.1f %.1f %.1f\n", Milliseconds(start), snapshot,
                 cleared - snapshot, CpuMilliseconds() - cpu_start, cpu_snapshot,
                 cpu_cleared - cpu_snapshot);
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "sync") == 0) {
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = CpuMilliseconds();
    for (int i = 3; i < argc; ++i) {
      if (!CheckSOAndCopy(argv[2], argv[i], &err)) {
        return std::fprintf(stderr, "%s\n", err.c_str()), 1;
      }
    }
    // wall, processor
    std::fprintf(stderr, "%.1f %.1f\n", Milliseconds(start), CpuMilliseconds() - cpu_start);
    return 0;
  }
  std::fprintf(stderr,
               "usage: files_bench mirror SOURCE DESTINATION keep|fresh\n"
               "       files_bench sync SOURCE DESTINATION...\n");
  return 2;
}
