#include "build_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "path_reason.h"
#include "system_error_text.h"

namespace {

constexpr std::size_t kFirstCapacity = std::size_t{64} * 1024;
// From this size on the buffer asks for huge pages: a long log then costs one
// page fault per 2 MiB instead of one per 4 KiB, and faults are most of the
// cost of taking in a long log. A short log stays in small pages.
constexpr std::size_t kHugePageBytes = std::size_t{2} * 1024 * 1024;

// The directory for temporary files: $TMPDIR, else /tmp.
std::string TemporaryDirectory() {
  // getenv races only with a change of the environment, and fanrig makes none.
  const char* dir = getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// An unlinked file open for reading and writing in `dir`, or -1 with errno.
int OpenUnlinkedFile(const std::string& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string name = dir + "/.fanrig-log-XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  return named;
}

// Writes all of `size` bytes; how many were written before an error (errno).
std::size_t WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n == 0) {
      errno = ENOSPC;
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  return written;
}

}  // namespace

GrowableBytes::~GrowableBytes() {
  if (data_ != nullptr) munmap(data_, capacity_);
}

char* GrowableBytes::Room(std::size_t extra) {
  const std::size_t needed = size_ + extra;
  if (needed <= capacity_) return data_ + size_;
  std::size_t capacity = capacity_ > kFirstCapacity ? capacity_ : kFirstCapacity;
  while (capacity < needed) capacity *= 2;
  void* data = data_ == nullptr ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                : mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  if (data == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(data);
  capacity_ = capacity;
  // Only advice: without huge pages the buffer works the same.
  if (capacity_ >= kHugePageBytes) madvise(data_, capacity_, MADV_HUGEPAGE);
  return data_ + size_;
}

BuildLog::~BuildLog() {
  if (file_ >= 0) close(file_);
}

bool BuildLog::OpenFile() {
  directory_ = TemporaryDirectory();
  file_ = OpenUnlinkedFile(directory_);
  if (file_ >= 0) return true;
  problem_ = PathReason(directory_, "cannot make a temporary file for the build log",
                        SystemErrorText(errno)) +
             "; keeping the log in memory";
  return false;
}

char* BuildLog::Intake(std::size_t capacity) {
  if (intake_.size() < capacity) intake_.resize(capacity);
  return intake_.data();
}

void BuildLog::KeepRendered() {
  const std::size_t count = rendered_.size();
  if (count == 0) return;
  if (place_ == Place::kMemory && !memory_only_ && memory_.size() + count > memory_bytes_) {
    if (OpenFile()) {
      place_ = Place::kFile;
    } else {
      memory_only_ = true;
    }
  }
  switch (place_) {
    case Place::kMemory:
      std::memcpy(memory_.Room(count), rendered_.data(), count);
      memory_.set_size(memory_.size() + count);
      break;
    case Place::kFile: {
      const std::size_t written = WriteAll(file_, rendered_.data(), count);
      file_bytes_ += written;
      if (written == count) break;
      // The file is kept as far as it was written; the rest stays in memory.
      problem_ = PathReason(directory_, "cannot write the build log", SystemErrorText(errno)) +
                 "; keeping the rest in memory";
      place_ = Place::kRest;
      std::memcpy(rest_.Room(count - written), rendered_.data() + written, count - written);
      rest_.set_size(count - written);
      break;
    }
    case Place::kRest:
      std::memcpy(rest_.Room(count), rendered_.data(), count);
      rest_.set_size(rest_.size() + count);
      break;
  }
  rendered_.clear();
}

long BuildLog::ReadFile(std::uint64_t offset, char* buffer, std::size_t size,
                        std::string* err) const {
  const std::uint64_t left = file_bytes_ - offset;
  if (left < size) size = static_cast<std::size_t>(left);
  for (;;) {
    const ssize_t n = pread(file_, buffer, size, static_cast<off_t>(offset));
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && errno == EINTR) continue;
    // The file is unlinked and only this process has it: it cannot end early.
    *err = PathReason(directory_, "cannot read the build log back",
                      SystemErrorText(n == 0 ? EIO : errno));
    return -1;
  }
}
