/*
 * Serves a URL path from a root directory. AnalyzeUrlTraversal refuses any path that is not Safe.
 * The path is then decoded once and its leading slashes are stripped. OpenInRoot opens it relative
 * to the root, and CopyToStdout streams the descriptor to standard output. ServeFile closes the
 * descriptor whether or not the copy succeeds, and every failure leaves its reason in err.
 */
#include "serve_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/core.h>
#include <kavowsc/web/PathTraversal.h>

namespace {

// Copies everything `fd` holds to standard output.
bool CopyToStdout(int fd, std::string* err) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = std::error_code(errno, std::generic_category()).message();
      return false;
    }
    if (std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout) !=
        static_cast<std::size_t>(n)) {
      *err = "cannot write the output";
      return false;
    }
  }
  if (std::fflush(stdout) != 0) {
    *err = "cannot write the output";
    return false;
  }
  return true;
}

}  // namespace

bool ServeFile(const std::filesystem::path& root, std::string_view url_path, std::string* err) {
  const PathTraversal::UrlSafetyStatus status = PathTraversal::AnalyzeUrlTraversal(url_path);
  if (status != PathTraversal::UrlSafetyStatus::Safe) {
    *err = "refused: " + PathTraversal::ToString(status);
    return false;
  }
  // The URL path is anchored at the root: its leading '/' does not mean the
  // file system's root.
  std::string request = PathTraversal::UrlDecode(url_path);
  // Strips every leading '/'. For "//a" that leaves "a", and for "/" it leaves nothing, since
  // find_first_not_of returns npos and erase removes the rest.
  request.erase(0, request.find_first_not_of('/'));

  std::error_code ec;
  const int fd = PathTraversal::OpenInRoot(root, request, O_RDONLY | O_CLOEXEC, 0, ec);
  if (fd < 0) {
    *err = ec == std::errc::cross_device_link ? "refused: leads outside the root" : ec.message();
    return false;
  }
  const bool copied = CopyToStdout(fd, err);
  ::close(fd);
  return copied;
}
