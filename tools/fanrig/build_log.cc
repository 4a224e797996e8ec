#include "build_log.h"

#include <sys/mman.h>

#include <new>

namespace {

constexpr std::size_t kFirstCapacity = std::size_t{64} * 1024;
// From this size on the buffer asks for huge pages: a long log then costs one
// page fault per 2 MiB instead of one per 4 KiB, and faults are most of the
// cost of taking in a long log. A short log stays in small pages.
constexpr std::size_t kHugePageBytes = std::size_t{2} * 1024 * 1024;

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

void BuildLog::Commit(std::size_t length) {
  text_.set_size(text_.size() + length);
  if (length < 0x80) {
    lengths_.Push(static_cast<char>(length));
  } else {
    lengths_.Push(static_cast<char>(0x80 | (length & 0x7f)));
    lengths_.Push(static_cast<char>(length >> 7));
  }
  ++chunk_count_;
}
