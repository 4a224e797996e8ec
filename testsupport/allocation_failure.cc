#include "allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> allocations{0};
// When positive, the call that brings it to zero fails.
std::atomic<std::size_t> calls_until_failure{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  std::size_t left = calls_until_failure.load(std::memory_order_relaxed);
  while (left > 0 &&
         !calls_until_failure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  if (left == 1) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Not inlined, so that the compiler does not see new-expressions paired with
// free().
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace testsupport {

std::size_t AllocationCount() { return allocations.load(std::memory_order_relaxed); }

void FailAllocation(std::size_t n) { calls_until_failure.store(n, std::memory_order_relaxed); }

}  // namespace testsupport
