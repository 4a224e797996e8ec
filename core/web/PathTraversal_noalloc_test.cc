// The traversal checks run on every request and must not touch the heap. This
// test program counts every call of the global operator new, also those made
// from inside the shared library.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "PathTraversal.h"

namespace {
std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

// Allocations made while `call` runs.
template <typename Call>
std::size_t AllocationsDuring(Call&& call) {
  const std::size_t before = allocations;
  call();
  return allocations - before;
}

TEST(TraversalChecksTest, AllocateNothingOnLongPaths) {
  std::string safe;
  while (safe.size() < 2048) safe += "/static/assets/banner%20v2.png";
  const std::string inputs[] = {
      safe, safe + "/%2e%2e%5cetc", safe + "/../etc", std::string(2048, '%'), "..", "",
  };
  for (const std::string& text : inputs) {
    const std::string_view view = text;
    EXPECT_EQ(AllocationsDuring([&] { (void)PathTraversal::AnalyzeUrlTraversal(view); }), 0u)
        << "'" << text.substr(0, 40) << "'";
    EXPECT_EQ(AllocationsDuring([&] { (void)PathTraversal::HasPathTraversalPattern(view); }), 0u)
        << "'" << text.substr(0, 40) << "'";
  }
  // The count is live inside the library: decoding builds a string there.
  EXPECT_GE(AllocationsDuring([&] { (void)PathTraversal::UrlDecode(safe); }), 1u);
}

}  // namespace
