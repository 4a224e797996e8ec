// Cost of IPTable lookups; built when Google Benchmark is installed, never run
// by the tests.
#include <benchmark/benchmark.h>

#include <string>

#include "IPTable.h"

namespace {

std::string Address(int i) {
  return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
         std::to_string(i % 256);
}

// A table of `entries` one-address lists; the address asked for is in none of
// them, so every list is asked.
void BM_IPExistMiss(benchmark::State& state) {
  IPTable table;
  const int entries = static_cast<int>(state.range(0));
  for (int i = 0; i < entries; ++i) table.Appened(DateTime(i), IPList{Address(i)});
  for (auto _ : state) benchmark::DoNotOptimize(table.IPExist("192.0.2.1"));
}
BENCHMARK(BM_IPExistMiss)->Arg(10)->Arg(1000);

// One list of `entries` addresses, asked for a held IPv6 address.
void BM_IPListExistHit(benchmark::State& state) {
  IPList list;
  const int entries = static_cast<int>(state.range(0));
  for (int i = 0; i < entries; ++i) list.Add(Address(i));
  list.Add("2001:db8::1");
  for (auto _ : state) benchmark::DoNotOptimize(list.Exist("2001:DB8:0::1"));
}
BENCHMARK(BM_IPListExistHit)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
