// Cost of IPTable lookups and updates beside the least any lookup of a client
// address costs: parsing the text with inet_pton and looking its 16 bytes up
// once in a std::unordered_set. Memory per held address beside that set's.
// Built when Google Benchmark is installed, never run by the tests;
// scripts/bench.sh reads rows 11 and 12 from it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "DateTime_test_support.h"
#include "IPTable.h"

namespace {

// The i-th of 16 million IPv4 addresses 10.x.y.z.
std::string Address(int i) {
  return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
         std::to_string(i % 256);
}

// Lookups cycle through this many texts, spread over the table, so that they
// do not all hit one warm cache line.
constexpr int kProbes = 64;

std::vector<std::string> HeldProbes(int addresses) {
  std::vector<std::string> probes;
  probes.reserve(kProbes);
  for (int i = 0; i < kProbes; ++i) probes.push_back(Address(i * 7919 % addresses));
  return probes;
}

std::vector<std::string> MissingProbes() {
  std::vector<std::string> probes;
  probes.reserve(kProbes);
  for (int i = 0; i < kProbes; ++i) probes.push_back("192.0.2." + std::to_string(i));
  return probes;
}

// A moment an hour from now: nothing lapses while a benchmark runs.
std::int64_t Later() { return DateTime::Now().GetTimeStamp() + 3'600'000'000; }

// `entries` entries, each one address with a moment of its own.
IPTable OneAddressEntries(int entries) {
  IPTable table;
  const std::int64_t later = Later();
  for (int i = 0; i < entries; ++i) table.Appened(DateTime(later + i), IPList{Address(i)});
  return table;
}

// `lists` entries of `size` addresses each.
IPTable LargeLists(int lists, int size) {
  IPTable table;
  const std::int64_t later = Later();
  for (int l = 0; l < lists; ++l) {
    IPList list;
    for (int i = 0; i < size; ++i) list.Add(Address(l * size + i));
    table.Appened(DateTime(later + l), list);
  }
  return table;
}

void Lookups(benchmark::State& state, IPTable& table, const std::vector<std::string>& probes) {
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.IPExist(probes[next]));
    next = (next + 1) % probes.size();
  }
}

void BM_IPExistHit(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  IPTable table = OneAddressEntries(entries);
  Lookups(state, table, HeldProbes(entries));
}
BENCHMARK(BM_IPExistHit)->Arg(10)->Arg(10'000)->Arg(100'000);

void BM_IPExistMiss(benchmark::State& state) {
  IPTable table = OneAddressEntries(static_cast<int>(state.range(0)));
  Lookups(state, table, MissingProbes());
}
BENCHMARK(BM_IPExistMiss)->Arg(10)->Arg(10'000)->Arg(100'000);

void BM_IPExistHitTenLists(benchmark::State& state) {
  IPTable table = LargeLists(10, 10'000);
  Lookups(state, table, HeldProbes(100'000));
}
BENCHMARK(BM_IPExistHitTenLists);

void BM_IPExistMissTenLists(benchmark::State& state) {
  IPTable table = LargeLists(10, 10'000);
  Lookups(state, table, MissingProbes());
}
BENCHMARK(BM_IPExistMissTenLists);

// The floor: inet_pton of the same text and one lookup of its 16 bytes (an
// IPv4 address in its mapped form) in a set of the held addresses.
struct Bytes16Hash {
  std::size_t operator()(const std::array<unsigned char, 16>& key) const noexcept {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  }
};
using Bytes16Set = std::unordered_set<std::array<unsigned char, 16>, Bytes16Hash>;

std::array<unsigned char, 16> MappedKey(const std::string& text) {
  std::array<unsigned char, 16> key{};
  key[10] = key[11] = 0xff;
  in_addr v4{};
  inet_pton(AF_INET, text.c_str(), &v4);
  std::memcpy(key.data() + 12, &v4, sizeof v4);
  return key;
}

Bytes16Set FloorSet(int addresses) {
  Bytes16Set set;
  for (int i = 0; i < addresses; ++i) set.insert(MappedKey(Address(i)));
  return set;
}

void FloorLookups(benchmark::State& state, const Bytes16Set& set,
                  const std::vector<std::string>& probes) {
  std::size_t next = 0;
  for (auto _ : state) {
    std::array<unsigned char, 16> key{};
    key[10] = key[11] = 0xff;
    in_addr v4{};
    benchmark::DoNotOptimize(inet_pton(AF_INET, probes[next].c_str(), &v4));
    std::memcpy(key.data() + 12, &v4, sizeof v4);
    benchmark::DoNotOptimize(set.contains(key));
    next = (next + 1) % probes.size();
  }
}

void BM_FloorHit(benchmark::State& state) {
  const int addresses = static_cast<int>(state.range(0));
  FloorLookups(state, FloorSet(addresses), HeldProbes(addresses));
}
BENCHMARK(BM_FloorHit)->Arg(10)->Arg(10'000)->Arg(100'000);

void BM_FloorMiss(benchmark::State& state) {
  FloorLookups(state, FloorSet(static_cast<int>(state.range(0))), MissingProbes());
}
BENCHMARK(BM_FloorMiss)->Arg(10)->Arg(10'000)->Arg(100'000);

// Update when no entry has lapsed: the system clock is read, the first entry
// stays.
void BM_UpdateNothingLapsed(benchmark::State& state) {
  IPTable table = OneAddressEntries(static_cast<int>(state.range(0)));
  for (auto _ : state) table.Update();
}
BENCHMARK(BM_UpdateNothingLapsed)->Arg(10)->Arg(100'000);

// Update when 1 % of the entries have lapsed, on a controlled clock; the
// removed entries are added again, at later moments, outside the timing.
void BM_UpdateOnePercentLapsed(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const int lapsing = entries / 100;
  kavo::testing::ScopedClockOverride clock(0);
  IPTable table;
  std::int64_t next_moment = 1;
  for (; next_moment <= entries; ++next_moment) {
    table.Appened(DateTime(next_moment), IPList{Address(static_cast<int>(next_moment))});
  }
  std::int64_t now = 0;
  for (auto _ : state) {
    now += lapsing;
    clock.Set(now);
    table.Update();
    state.PauseTiming();
    for (int i = 0; i < lapsing; ++i, ++next_moment) {
      table.Appened(DateTime(next_moment),
                    IPList{Address(static_cast<int>(next_moment % 16'000'000))});
    }
    state.ResumeTiming();
  }
  state.counters["removed_per_update"] = lapsing;
}
BENCHMARK(BM_UpdateOnePercentLapsed)->Arg(100'000);

// Heap bytes in use, as the allocator counts them (its own overhead included).
std::size_t HeapInUse() { return mallinfo2().uordblks; }

// Heap bytes per address that `make` keeps, for `addresses` addresses.
template <typename Make>
void MemoryPerAddress(benchmark::State& state, int addresses, Make&& make) {
  double per_address = 0;
  for (auto _ : state) {
    const std::size_t before = HeapInUse();
    auto held = make();
    per_address = static_cast<double>(HeapInUse() - before) / addresses;
    benchmark::DoNotOptimize(held);
  }
  state.counters["bytes_per_address"] = per_address;
}

void BM_MemoryOneAddressEntries(benchmark::State& state) {
  MemoryPerAddress(state, 100'000, [] { return OneAddressEntries(100'000); });
}
BENCHMARK(BM_MemoryOneAddressEntries)->Iterations(1);

void BM_MemoryTenLists(benchmark::State& state) {
  MemoryPerAddress(state, 100'000, [] { return LargeLists(10, 10'000); });
}
BENCHMARK(BM_MemoryTenLists)->Iterations(1);

void BM_MemoryFloorSet(benchmark::State& state) {
  MemoryPerAddress(state, 100'000, [] { return FloorSet(100'000); });
}
BENCHMARK(BM_MemoryFloorSet)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
