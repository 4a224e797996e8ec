// Cost of tokens and of each filler; built when Google Benchmark is installed,
// never run by the tests.
#include <benchmark/benchmark.h>

#include <vector>

#include "RandomNumberGenerator.h"

namespace {

void BM_SecureRandomHex(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(RandomNumberGenerator::SecureRandomHex(count));
}
BENCHMARK(BM_SecureRandomHex)->Arg(16)->Arg(32);

void BM_FillWithOpenSSLRandom(benchmark::State& state) {
  std::vector<unsigned char> buffer(16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RandomNumberGenerator::FillWithOpenSSLRandom(buffer.data(), buffer.size()));
  }
}
BENCHMARK(BM_FillWithOpenSSLRandom);

// The fallback opens and reads the random device and seeds a fresh generator
// on every call.
void BM_FillWithSTDMT19937_64(benchmark::State& state) {
  std::vector<unsigned char> buffer(16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        RandomNumberGenerator::FillWithSTDMT19937_64(buffer.data(), buffer.size()));
  }
}
BENCHMARK(BM_FillWithSTDMT19937_64);

}  // namespace

BENCHMARK_MAIN();
