// Writes the output of a long CMake makefile build for scripts/bench.sh.
//
//   write_build_log BYTES
//
// Writes whole lines to standard output until at least BYTES bytes are out,
// in the form CMake's "Unix Makefiles" generator prints with colour on:
//   [ 45%] \033[32mBuilding CXX object src/net/CMakeFiles/net_7.dir/file_0123.cc.o\033[0m
// with a "Linking CXX" line now and then and a compiler warning line without
// colour. The percentage climbs from 0 to 100 over the whole output. The text
// depends only on BYTES.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t kBufferSize = 1 << 20;
const char* const kFolders[] = {"core", "net", "web", "crypto", "text", "server", "log", "util"};

// Writes all of `size` bytes to standard output; exits quietly when the
// reader has gone.
void WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      std::exit(1);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_build_log BYTES\n");
    return 1;
  }
  const std::uint64_t target = std::strtoull(argv[1], nullptr, 10);
  std::string buffer;
  buffer.reserve(kBufferSize + 512);
  std::uint64_t total = 0;
  char line[512];
  for (std::uint64_t n = 0; total < target; ++n) {
    const int percent = static_cast<int>(total * 100 / target);
    const char* folder = kFolders[n % 8];
    int length;
    if (n % 97 == 96) {
      length = std::snprintf(line, sizeof line,
                             "/home/dev/kavo/src/%s/file_%04llu.cc:%llu:17: warning: unused "
                             "variable 'scratch' [-Wunused-variable]\n",
                             folder, static_cast<unsigned long long>(n % 10000),
                             static_cast<unsigned long long>(n % 400 + 1));
    } else if (n % 40 == 39) {
      length =
          std::snprintf(line, sizeof line,
                        "[%3d%%] \033[32m\033[1mLinking CXX shared library lib%s_%llu.so\033[0m\n",
                        percent, folder, static_cast<unsigned long long>(n % 50));
    } else {
      length = std::snprintf(line, sizeof line,
                             "[%3d%%] \033[32mBuilding CXX object src/%s/CMakeFiles/%s_%llu.dir/"
                             "file_%04llu.cc.o\033[0m\n",
                             percent, folder, folder, static_cast<unsigned long long>(n % 50),
                             static_cast<unsigned long long>(n % 10000));
    }
    buffer.append(line, static_cast<std::size_t>(length));
    total += static_cast<std::uint64_t>(length);
    if (buffer.size() >= kBufferSize) {
      WriteAll(buffer.data(), buffer.size());
      buffer.clear();
    }
  }
  WriteAll(buffer.data(), buffer.size());
  return 0;
}
