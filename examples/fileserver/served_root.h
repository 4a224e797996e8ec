#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// A file descriptor that its object owns and closes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  // Closes what is held and holds `fd` instead.
  void reset(int fd);

 private:
  int fd_;
};

// What the server answers for one request path.
struct Reply {
  int status = 0;
  std::string body;                            // a refusal's reason, one line
  std::shared_ptr<const FileDescriptor> file;  // the file to stream, for 200
  std::size_t size = 0;                        // its length
  std::string content_type;
};

// A refusal: `status` with `reason` as a plain-text body of one line.
Reply Refusal(int status, std::string reason);

// The directory being served. A request path is checked for traversal in any
// form, decoded once, and opened below the directory in one step on
// descriptors, so that no "..", link or swap of a directory for a link on the
// way can lead out of it; the file is then read from the descriptor that step
// returned, never opened again by name.
class ServedRoot {
 public:
  // Opens `dir` as the root; false with the reason in `err`.
  bool Open(const std::string& dir, std::string* err);

  // The reply for `path`, a request path as the client wrote it (no query):
  //   400  a traversal, literal or percent-encoded (the body names which), or
  //        a NUL byte once decoded;
  //   403  the path leads out of the root (through a link), loops, is not a
  //        regular file, or is a directory without an index.html;
  //   404  nothing by that name;
  //   200  a regular file, open for reading.
  Reply Resolve(std::string_view path) const;

 private:
  FileDescriptor root_;
};
