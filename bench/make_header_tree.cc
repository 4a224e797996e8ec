// Writes a header tree for scripts/bench.sh.
//
//   make_header_tree DIR FILES FOLDERS VARIANT [MAX_BYTES]
//
// DIR receives FOLDERS nested folders (each folder's parent is the folder
// created FANOUT places before it, so the tree is a few levels deep) and FILES
// headers spread over them round robin. A header's path and size depend only on
// its number: sizes lie between 1 KiB and 16 KiB, skewed towards the top so
// that 5,000 headers come to about 54 MB. VARIANT changes every header's
// content but neither its path nor its size, so two variants of one tree stand
// for an old and a new build of the same headers. Prints the number of bytes
// written. MAX_BYTES scales every size down so that none passes it (small
// headers for the large trees).

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFanout = 5;
constexpr std::size_t kMinSize = 1024;
constexpr std::size_t kMaxSize = 16384;
// Sizes are kMinSize + (kMaxSize - kMinSize) * u^kSkew for u uniform in [0, 1):
// a mean of about 10.8 kB.
constexpr double kSkew = 0.571;

std::uint64_t SplitMix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::size_t HeaderSize(std::size_t index, std::size_t max_size) {
  const double u = static_cast<double>(SplitMix64(index) >> 11) * 0x1.0p-53;
  const std::size_t size =
      kMinSize + static_cast<std::size_t>((kMaxSize - kMinSize) * std::pow(u, kSkew));
  // Never below what the first lines take.
  return std::max<std::size_t>(64, size * max_size / kMaxSize);
}

// Header text of exactly `size` bytes, ending in a newline.
std::string HeaderText(std::size_t index, std::size_t size, std::uint64_t variant) {
  char line[160];
  std::string text;
  text.reserve(size + sizeof line);
  std::snprintf(line, sizeof line, "#pragma once\n// header %zu, build %llu\n\n", index,
                static_cast<unsigned long long>(variant));
  text += line;
  std::uint64_t state = SplitMix64(index * 1000003 + variant);
  for (std::size_t n = 0; text.size() < size; ++n) {
    state = SplitMix64(state);
    std::snprintf(line, sizeof line,
                  "inline constexpr unsigned long long kValue_%zu_%zu = %lluULL;\n", index, n,
                  static_cast<unsigned long long>(state));
    text += line;
  }
  text.resize(size - 1);
  text += '\n';
  return text;
}

[[noreturn]] void Fail(const std::string& reason) {
  std::fprintf(stderr, "make_header_tree: %s\n", reason.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) Fail("usage: make_header_tree DIR FILES FOLDERS VARIANT [MAX_BYTES]");
  const fs::path root = argv[1];
  const std::size_t files = std::strtoull(argv[2], nullptr, 10);
  const std::size_t folders = std::strtoull(argv[3], nullptr, 10);
  const std::uint64_t variant = std::strtoull(argv[4], nullptr, 10);
  const std::size_t max_size = argc == 6 ? std::strtoull(argv[5], nullptr, 10) : kMaxSize;
  if (folders == 0) Fail("FOLDERS must be at least 1");
  if (max_size == 0 || max_size > kMaxSize) Fail("MAX_BYTES must lie between 1 and 16384");

  std::vector<fs::path> folder_paths;
  for (std::size_t i = 0; i < folders; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "module_%03zu", i);
    folder_paths.push_back(i < kFanout ? root / name
                                       : folder_paths[(i - kFanout) / kFanout] / name);
    std::error_code error;
    fs::create_directories(folder_paths.back(), error);
    if (error) Fail(folder_paths.back().string() + ": " + error.message());
  }

  std::uint64_t total = 0;
  for (std::size_t i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "header_%05zu.h", i);
    const fs::path path = folder_paths[i % folders] / name;
    const std::string text = HeaderText(i, HeaderSize(i, max_size), variant);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) Fail(path.string() + ": " + std::generic_category().message(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) Fail(path.string() + ": write failed");
    total += text.size();
  }
  std::printf("%llu\n", static_cast<unsigned long long>(total));
  return 0;
}
