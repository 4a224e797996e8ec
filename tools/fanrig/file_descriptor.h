#pragma once

#include <errno.h>
#include <unistd.h>

// Owns a file descriptor and closes it when it goes, unless Close() did so first.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  // False when the call that made it failed (a negative descriptor).
  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }

  // Gives up the descriptor without closing it, leaving this object empty.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes now, so that a late write error (reported by close on some file
  // systems) is seen. Returns the errno value of a failed close, or 0.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};
