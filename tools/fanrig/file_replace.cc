#include "file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// Owns a file descriptor and closes it when it goes, unless Close() did so first.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }

  // Closes now, so that a late write error (reported by close on some file
  // systems) is seen. Returns false and sets `error` when closing fails.
  bool Close(std::error_code& error) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      error = LastError();
      return false;
    }
    return true;
  }

 private:
  int fd_;
};

// A temporary file's name that is unlinked when the object goes, unless Keep()
// says that it has been renamed into place.
class TemporaryName {
 public:
  explicit TemporaryName(std::string name) : name_(std::move(name)) {}
  ~TemporaryName() {
    if (!kept_) ::unlink(name_.c_str());
  }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  const char* c_str() const { return name_.c_str(); }
  void Keep() { kept_ = true; }

 private:
  std::string name_;
  bool kept_ = false;
};

// Writes all of `size` bytes, resuming after short writes and interruptions.
bool WriteAll(int fd, const char* data, std::size_t size, std::error_code& error) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      error = LastError();
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Copies everything readable from `in` to `out`.
bool CopyContent(int in, int out, std::error_code& error) {
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      error = LastError();
      return false;
    }
    if (got == 0) return true;
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(got), error)) return false;
  }
}

// Pattern for mkstemp: ".<name>.fanrig-XXXXXX" beside `destination`, the name
// shortened where needed so that the whole file name stays within NAME_MAX.
std::string TemporaryPattern(const fs::path& destination) {
  static constexpr std::string_view kSuffix = ".fanrig-XXXXXX";
  static constexpr std::size_t kNameMax = 255;
  std::string name = destination.filename().string();
  const std::size_t room = kNameMax - 1 - kSuffix.size();
  if (name.size() > room) name.resize(room);
  const fs::path directory = destination.parent_path();
  const std::string prefix = directory.empty() ? std::string() : (directory / "").string();
  return prefix + "." + name + std::string(kSuffix);
}

}  // namespace

bool ReplaceFileWithCopy(const fs::path& source, const fs::path& destination,
                         std::error_code& error) {
  error.clear();
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    error = LastError();
    return false;
  }
  struct stat source_status {};
  if (::fstat(in.get(), &source_status) != 0) {
    error = LastError();
    return false;
  }
  if (!S_ISREG(source_status.st_mode)) {
    error = std::make_error_code(std::errc::not_supported);
    return false;
  }

  std::string pattern = TemporaryPattern(destination);
  FileDescriptor out(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!out.valid()) {
    error = LastError();
    return false;
  }
  TemporaryName temporary(pattern);

  if (!CopyContent(in.get(), out.get(), error)) return false;
  if (::fchmod(out.get(), source_status.st_mode & 07777) != 0 || ::fsync(out.get()) != 0) {
    error = LastError();
    return false;
  }
  if (!out.Close(error)) return false;
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    error = LastError();
    return false;
  }
  temporary.Keep();
  return true;
}
