#include "file_send.h"

#include <errno.h>
#include <sys/sendfile.h>

std::uint64_t SendFileRange(int in, std::uint64_t offset, std::uint64_t size, int out) {
  // One call moves at most about 2 GiB.
  constexpr std::uint64_t kMostPerCall = std::uint64_t{1} << 30;
  std::uint64_t sent = 0;
  while (sent < size) {
    off_t from = static_cast<off_t>(offset + sent);
    const std::uint64_t left = size - sent;
    const ssize_t n = sendfile(out, in, &from, left < kMostPerCall ? left : kMostPerCall);
    if (n > 0) {
      sent += static_cast<std::uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the rest goes the ordinary way
    }
  }
  return sent;
}
