// Time per call of the URL functions: on a typical request path of 60 bytes,
// and on 2 KiB paths set against a floor, the time to copy the same bytes into
// a buffer and search them once with memchr. The traversal checks are held to
// a small multiple of that floor. Opening a file of a real tree by a request of
// five names is set against a plain openat of the same path.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "OpenInRootWalk_test_support.h"
#include "PathTraversal.h"
#include "UrlScanReaders_test_support.h"

namespace {

constexpr std::string_view kTypicalPath =
    "/static/assets/img/products/2024/summer/banner_wide%20v2.png";

constexpr std::size_t kLongPathSize = 2048;

// Ordinary directory names repeated up to 2 KiB: nothing to find.
std::string SafeLongPath() {
  std::string path;
  while (path.size() < kLongPathSize) path += "/static/assets/img/banner_wide%20v2.png";
  path.resize(kLongPathSize);
  return path;
}

// A safe path whose last bytes climb up only after decoding, so the whole
// path must be read before the answer is known.
std::string EvasiveAtEndLongPath() {
  static constexpr std::string_view kTail = "/%2e%2e%5cetc";
  std::string path = SafeLongPath();
  path.resize(kLongPathSize - kTail.size());
  path += kTail;
  return path;
}

// Nothing but percent escapes, as non-ASCII names come: UTF-8 bytes and spaces.
std::string EscapedLongPath() {
  static constexpr std::string_view kEscapes =
      "/%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80%20%E6%97%A5%E6%9C%AC";
  std::string path;
  while (path.size() < kLongPathSize) path += kEscapes;
  path.resize(kLongPathSize);
  return path;
}

// A safe path with an escaped dot in every name: each one has to be judged.
std::string EscapedDotsLongPath() {
  std::string path;
  while (path.size() < kLongPathSize) path += "/report%2e2024%2epdf";
  path.resize(kLongPathSize);
  return path;
}

std::string LongPath(int which) {
  switch (which) {
    case 0:
      return SafeLongPath();
    case 1:
      return EvasiveAtEndLongPath();
    case 2:
      return EscapedLongPath();
    default:
      return EscapedDotsLongPath();
  }
}

void NameLongPath(benchmark::State& state) {
  static constexpr const char* kNames[] = {"safe", "evasive_at_end", "all_escapes", "escaped_dots"};
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLongPathSize));
}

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

// The floor: copy the path into a buffer and search the whole copy once with
// memchr (for a backslash, which none of the paths holds as written).
void BM_2KiB_Baseline_CopyAndMemchr(benchmark::State& state) {
  const std::string path = LongPath(static_cast<int>(state.range(0)));
  std::array<char, kLongPathSize> buffer{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(path.data());
    std::memcpy(buffer.data(), path.data(), path.size());
    benchmark::ClobberMemory();
    // A byte buffer without a terminator, searched by its length.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    benchmark::DoNotOptimize(std::memchr(buffer.data(), '\\', path.size()));
  }
  NameLongPath(state);
}
BENCHMARK(BM_2KiB_Baseline_CopyAndMemchr)->DenseRange(0, 3);

void BM_2KiB_AnalyzeUrlTraversal(benchmark::State& state) {
  const std::string path = LongPath(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(PathTraversal::AnalyzeUrlTraversal(path));
  }
  NameLongPath(state);
}
BENCHMARK(BM_2KiB_AnalyzeUrlTraversal)->DenseRange(0, 3);

void BM_2KiB_HasPathTraversalPattern(benchmark::State& state) {
  const std::string path = LongPath(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(PathTraversal::HasPathTraversalPattern(path));
  }
  NameLongPath(state);
}
BENCHMARK(BM_2KiB_HasPathTraversalPattern)->DenseRange(0, 3);

// AnalyzeUrlTraversal read each way this machine offers (range 1: 0 bytes,
// 1 AVX2, 2 AVX-512), for machines that lack the fastest.
void BM_2KiB_AnalyzeUrlTraversalWith(benchmark::State& state) {
  const auto reader = static_cast<PathTraversal::TextReader>(state.range(1));
  if (!PathTraversal::CanReadWith(reader)) {
    state.SkipWithError("this CPU cannot read that way");
    return;
  }
  const std::string path = LongPath(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(PathTraversal::AnalyzeUrlTraversalWith(reader, path));
  }
  NameLongPath(state);
}
BENCHMARK(BM_2KiB_AnalyzeUrlTraversalWith)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}});

// A root below the temporary directory holding a/b/c/d/file, made once and
// removed at exit.
class FiveNameTree {
 public:
  static constexpr const char* kRequest = "a/b/c/d/file";

  FiveNameTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "open-bench-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ / "a/b/c/d");
    std::ofstream(root_ / kRequest) << "content";
    root_fd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  ~FiveNameTree() {
    ::close(root_fd_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& root() const { return root_; }
  int root_fd() const { return root_fd_; }

 private:
  std::filesystem::path root_;
  int root_fd_ = -1;
};

const FiveNameTree& Tree() {
  static const FiveNameTree tree;
  return tree;
}

// Closes `fd`, or stops the benchmark when the open failed.
void CloseOrStop(benchmark::State& state, int fd) {
  if (fd < 0) {
    state.SkipWithError("the file did not open");
    return;
  }
  ::close(fd);
}

// The floor: the kernel's own resolution, nothing confined.
void BM_5Names_Openat(benchmark::State& state) {
  const FiveNameTree& tree = Tree();
  for (auto _ : state) {
    CloseOrStop(state, ::openat(tree.root_fd(), FiveNameTree::kRequest, O_RDONLY | O_CLOEXEC));
  }
}
BENCHMARK(BM_5Names_Openat);

void BM_5Names_OpenInRoot(benchmark::State& state) {
  const FiveNameTree& tree = Tree();
  std::error_code ec;
  for (auto _ : state) {
    CloseOrStop(state, PathTraversal::OpenInRoot(tree.root_fd(), FiveNameTree::kRequest,
                                                 O_RDONLY | O_CLOEXEC, 0, ec));
  }
}
BENCHMARK(BM_5Names_OpenInRoot);

// What OpenInRoot costs where the kernel has no openat2.
void BM_5Names_OpenInRootByWalk(benchmark::State& state) {
  const FiveNameTree& tree = Tree();
  std::error_code ec;
  for (auto _ : state) {
    CloseOrStop(state, PathTraversal::OpenInRootByWalk(tree.root_fd(), FiveNameTree::kRequest,
                                                       O_RDONLY | O_CLOEXEC, 0, ec));
  }
}
BENCHMARK(BM_5Names_OpenInRootByWalk);

// Check, then open: what a caller of IsSafePath pays, with its race.
void BM_5Names_IsSafePathThenOpen(benchmark::State& state) {
  const FiveNameTree& tree = Tree();
  const std::filesystem::path joined = tree.root() / FiveNameTree::kRequest;
  for (auto _ : state) {
    if (!PathTraversal::IsSafePath(tree.root(), FiveNameTree::kRequest)) {
      state.SkipWithError("the request was judged unsafe");
      break;
    }
    CloseOrStop(state, ::open(joined.c_str(), O_RDONLY | O_CLOEXEC));
  }
}
BENCHMARK(BM_5Names_IsSafePathThenOpen);

}  // namespace

BENCHMARK_MAIN();
