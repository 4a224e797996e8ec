// Time per call of the URL functions on a typical request path of 60 bytes.

#include <benchmark/benchmark.h>

#include <string_view>

#include "PathTraversal.h"

namespace {

constexpr std::string_view kTypicalPath =
    "/static/assets/img/products/2024/summer/banner_wide%20v2.png";

void BM_AnalyzeUrlTraversal(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(PathTraversal::AnalyzeUrlTraversal(kTypicalPath));
  }
}
BENCHMARK(BM_AnalyzeUrlTraversal);

void BM_NormalizeUrlPath(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(PathTraversal::NormalizeUrlPath(kTypicalPath));
  }
}
BENCHMARK(BM_NormalizeUrlPath);

void BM_UrlDecode(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(PathTraversal::UrlDecode(kTypicalPath));
  }
}
BENCHMARK(BM_UrlDecode);

void BM_InlineHasTraversalPattern(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(PathTraversal::InlineHasTraversalPattern(kTypicalPath));
  }
}
BENCHMARK(BM_InlineHasTraversalPattern);

}  // namespace

BENCHMARK_MAIN();
