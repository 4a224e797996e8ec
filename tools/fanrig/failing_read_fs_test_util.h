/*
 * A one-file FUSE file system for tests, served by a thread of the test: reads of the file's first
 * 4096 bytes succeed and every read beyond them fails with EIO. The constructor opens /dev/fuse,
 * mounts it at the given point and only then starts Serve() on the same descriptor; if either step
 * fails, mounted() is false, reason() says why and no thread runs. Serve() answers one kernel
 * request at a time until stop_ is set or the connection reports ENODEV. The destructor detaches
 * the mount before it stops and joins the thread.
 */
#pragma once

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fanrig_testing {

// A one-file FUSE file system served by a thread of the test: the file's first
// 4096 bytes read normally and every read after them fails with EIO, which is a
// real read error part-way through a file as the kernel reports it to readers.
class FailingSecondBlockFs {
 public:
  // Three blocks, so the file's size extends past the readable part and readers ask for bytes that
  // then fail.
  static constexpr std::uint64_t kFileSize = std::uint64_t{3} * 4096;
  static constexpr std::uint64_t kReadable = 4096;

  // Failures are kept in reason_ rather than thrown, so a test can check mounted() and skip when
  // FUSE is not available.
  explicit FailingSecondBlockFs(const std::filesystem::path& mount_point)
      : mount_point_(mount_point) {
    fd_ = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      reason_ = "/dev/fuse cannot be opened: " + std::generic_category().message(errno);
      return;
    }
    // The kernel reads requests from this descriptor, so it must stay open for the whole mount;
    // rootmode 40000 is the octal directory type for the root.
    const std::string options =
        "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
    if (mount("fanrig-test", mount_point.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
      reason_ =
          "mounting a FUSE file system was refused: " + std::generic_category().message(errno);
      return;
    }
    mounted_ = true;
    // Started only after a successful mount, so the destructor's join has nothing to wait for
    // otherwise.
    server_ = std::thread([this] { Serve(); });
  }

  // Detaching first ends the kernel side; stop_ then ends the poll loop within one 50 ms timeout,
  // and the descriptor is closed only after the thread that reads it is joined.
  ~FailingSecondBlockFs() {
    if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
    stop_ = true;
    if (server_.joinable()) server_.join();
    if (fd_ >= 0) close(fd_);
  }

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  std::filesystem::path file() const { return mount_point_ / "file"; }

 private:
  static constexpr std::uint64_t kFileNode = 2;

  // Any node other than the root is described as the read-only file, so GETATTR needs no lookup
  // table.
  static fuse_attr Attributes(std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.nlink = 1;
    attr.blksize = 4096;
    if (node == FUSE_ROOT_ID) {
      attr.mode = S_IFDIR | 0755;
    } else {
      attr.mode = S_IFREG | 0444;
      attr.size = kFileSize;
    }
    return attr;
  }

  void Reply(std::uint64_t unique, int error, const void* data, std::size_t size) {
    fuse_out_header header{};
    header.len = static_cast<std::uint32_t>(sizeof header + size);
    // The FUSE protocol carries errors as negative errno values, with 0 for success.
    header.error = -error;
    header.unique = unique;
    std::string reply(reinterpret_cast<const char*>(&header), sizeof header);
    reply.append(static_cast<const char*>(data), size);
    (void)!write(fd_, reply.data(), reply.size());
  }

  void Serve() {
    std::vector<char> buffer(1 << 20);
    while (!stop_) {
      pollfd poll_fd{fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop see stop_ even when no request arrives.
      if (poll(&poll_fd, 1, 50) <= 0) continue;
      const ssize_t got = read(fd_, buffer.data(), buffer.size());
      if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) {
        // A short or failed read is skipped, except ENODEV, which means the file system is gone.
        if (got < 0 && errno == ENODEV) return;
        continue;
      }
      fuse_in_header in;
      std::memcpy(&in, buffer.data(), sizeof in);
      const char* arguments = buffer.data() + sizeof in;
      switch (in.opcode) {
        case FUSE_INIT: {
          fuse_init_out out{};
          out.major = FUSE_KERNEL_VERSION;
          out.minor = FUSE_KERNEL_MINOR_VERSION;
          out.max_write = 65536;
          Reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_LOOKUP: {
          // Only "file" in the root exists; every other name gets ENOENT.
          if (in.nodeid != FUSE_ROOT_ID || std::string(arguments) != "file") {
            Reply(in.unique, ENOENT, nullptr, 0);
            break;
          }
          fuse_entry_out out{};
          out.nodeid = kFileNode;
          out.attr = Attributes(kFileNode);
          Reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_GETATTR: {
          fuse_attr_out out{};
          out.attr = Attributes(in.nodeid);
          Reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_OPEN: {
          // Direct I/O hands every read to this server unchanged, without
          // read-ahead, so the failure arrives exactly where it is served.
          fuse_open_out out{};
          out.open_flags = FOPEN_DIRECT_IO;
          Reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_READ: {
          fuse_read_in read_in;
          std::memcpy(&read_in, arguments, sizeof read_in);
          if (read_in.offset >= kReadable) {
            Reply(in.unique, EIO, nullptr, 0);
            break;
          }
          // The reply is cut at the readable end: offset 1000 with size 4096 gives 3096 bytes,
          // offset 0 with size 8192 gives 4096, and offset 4096 gets EIO above.
          const std::string data(std::min<std::uint64_t>(read_in.size, kReadable - read_in.offset),
                                 'k');
          Reply(in.unique, 0, data.data(), data.size());
          break;
        }
        // The kernel expects no reply to these requests, so writing one would be a protocol error.
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
          break;  // answered by no reply
        case FUSE_FLUSH:
        case FUSE_RELEASE:
          Reply(in.unique, 0, nullptr, 0);
          break;
        default:
          Reply(in.unique, ENOSYS, nullptr, 0);
          break;
      }
    }
  }

  std::filesystem::path mount_point_;
  int fd_ = -1;
  bool mounted_ = false;
  std::string reason_;
  std::atomic<bool> stop_ = false;
  std::thread server_;
};

}  // namespace fanrig_testing
