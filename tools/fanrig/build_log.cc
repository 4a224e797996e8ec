#include "build_log.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kFirstCapacity = 64 * 1024;

}  // namespace

GrowableBytes::~GrowableBytes() {
  if (data_ != nullptr) munmap(data_, capacity_);
}

void GrowableBytes::Reserve(std::size_t needed) {
  if (needed <= capacity_) return;
  std::size_t capacity = std::max(kFirstCapacity, capacity_);
  while (capacity < needed) capacity *= 2;
  void* data = data_ == nullptr ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                : mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  if (data == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(data);
  capacity_ = capacity;
}

void GrowableBytes::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  Reserve(size_ + bytes.size());
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void GrowableBytes::Push(char byte) {
  Reserve(size_ + 1);
  data_[size_++] = byte;
}

void BuildLog::Append(std::string_view chunk) {
  const std::size_t length = std::min(chunk.size(), kMaxChunk);
  text_.Append(chunk.substr(0, length));
  if (length < 0x80) {
    lengths_.Push(static_cast<char>(length));
  } else {
    lengths_.Push(static_cast<char>(0x80 | (length & 0x7f)));
    lengths_.Push(static_cast<char>(length >> 7));
  }
  ++chunk_count_;
}
