#include "served_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/core.h>
#include <kavowsc/web/PathTraversal.h>

namespace {

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // a FIFO must not block

// Opens `request` below `root_fd`; -1 with `ec` set on failure.
int OpenBelow(int root_fd, const std::string& request, std::error_code& ec) {
#ifdef FILESERVER_PLAIN_OPENAT
  // For the benchmark only: a plain openat follows "..", absolute links and
  // links out of the root. Never build a server to deploy with this.
  const int fd = ::openat(root_fd, request.empty() ? "." : request.c_str(), kOpenFlags);
  if (fd < 0) ec = std::error_code(errno, std::generic_category());
  return fd;
#else
  return PathTraversal::OpenInRoot(root_fd, request, kOpenFlags, 0, ec);
#endif
}

// The refusal for a failed open.
Reply OpenFailure(const std::error_code& ec) {
  switch (ec.value()) {
    case EXDEV:
      return Refusal(403, "Forbidden: leads outside the root");
    case ELOOP:
      return Refusal(403, "Forbidden: too many links");
    case ENOENT:
    case ENOTDIR:
      return Refusal(404, "Not Found");
    case EINVAL:
      return Refusal(400, "Bad Request: the path holds a NUL byte");
    case ENAMETOOLONG:
      return Refusal(414, "URI Too Long");
    case EACCES:
    case EPERM:
      return Refusal(403, "Forbidden: not readable");
    case ENXIO:  // a socket, or a device without its driver
    case ENODEV:
    case EOPNOTSUPP:
      return Refusal(403, "Forbidden: not a regular file");
    default:
      return Refusal(500, "Internal Server Error: " + ec.message());
  }
}

std::string ContentType(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
  }};
  for (const auto& [suffix, type] : kTypes) {
    if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

}  // namespace

Reply Refusal(int status, std::string reason) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(reason) + "\n";
  reply.content_type = "text/plain; charset=utf-8";
  return reply;
}

FileDescriptor::~FileDescriptor() { reset(-1); }

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool ServedRoot::Open(const std::string& dir, std::string* err) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *err = fmt::format("cannot open {}: {}", dir, std::generic_category().message(errno));
    return false;
  }
  root_.reset(fd);
  return true;
}

Reply ServedRoot::Resolve(std::string_view path) const {
  const PathTraversal::UrlSafetyStatus safety = PathTraversal::AnalyzeUrlTraversal(path);
  if (safety != PathTraversal::UrlSafetyStatus::Safe) {
    return Refusal(400, PathTraversal::ToString(safety));
  }
  // The path is anchored at the served root: its leading '/' does not mean the
  // file system's root.
  std::string request = PathTraversal::UrlDecode(path);
  request.erase(0, request.find_first_not_of('/'));

  std::error_code ec;
  auto file = std::make_shared<FileDescriptor>(OpenBelow(root_.get(), request, ec));
  if (file->get() < 0) return OpenFailure(ec);
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) {
    return OpenFailure(std::error_code(errno, std::generic_category()));
  }
  if (S_ISDIR(info.st_mode)) {
    // The index is opened below the root as well: the directory may have
    // become a link since.
    request += request.empty() || request.back() == '/' ? "index.html" : "/index.html";
    file->reset(OpenBelow(root_.get(), request, ec));
    if (file->get() < 0) {
      return ec == std::errc::no_such_file_or_directory
                 ? Refusal(403, "Forbidden: a directory without an index.html")
                 : OpenFailure(ec);
    }
    if (::fstat(file->get(), &info) != 0) {
      return OpenFailure(std::error_code(errno, std::generic_category()));
    }
  }
  if (!S_ISREG(info.st_mode)) return Refusal(403, "Forbidden: not a regular file");

  Reply reply;
  reply.status = 200;
  reply.file = std::move(file);
  reply.size = static_cast<std::size_t>(info.st_size);
  reply.content_type = ContentType(request);
  return reply;
}
