#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

// Processor time spent in the core's work (URL check, ban lookup, open,
// request id, log line), summed over all requests. The time of the calling
// thread is read, so time spent waiting for the processor is not counted.
class CoreTimer {
 public:
  static std::uint64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U +
           static_cast<std::uint64_t>(now.tv_nsec);
  }
  void Add(std::uint64_t since) {
    nanoseconds_.fetch_add(Now() - since, std::memory_order_relaxed);
  }
  std::uint64_t nanoseconds() const { return nanoseconds_.load(); }

 private:
  std::atomic<std::uint64_t> nanoseconds_{0};
};
