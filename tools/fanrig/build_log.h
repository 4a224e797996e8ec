#pragma once

#include <cstddef>
#include <string_view>

// A byte buffer that grows in place: its pages are mapped privately and moved
// by the kernel when it grows, so that growing never copies the bytes and
// never holds the old and the new storage at once. Only the pages written so
// far take memory.
class GrowableBytes {
 public:
  GrowableBytes() = default;
  ~GrowableBytes();
  GrowableBytes(const GrowableBytes&) = delete;
  GrowableBytes& operator=(const GrowableBytes&) = delete;

  // Appends `bytes`. Throws std::bad_alloc when the memory cannot be had.
  void Append(std::string_view bytes);
  // Appends one byte; throws like Append.
  void Push(char byte);

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  void Reserve(std::size_t needed);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The output of one build as the ordered chunks it was read in. All chunk text
// lies in one buffer; beside it each chunk's length is kept in one byte (two
// for lengths from 128 to 511), so a log of short lines costs little more than
// its text.
class BuildLog {
 public:
  // The longest chunk text: a chunk holds at most 511 bytes.
  static constexpr std::size_t kMaxChunk = 511;

  // Appends one chunk's text (at most kMaxChunk bytes; it may be empty).
  // Throws std::bad_alloc when the memory cannot be had.
  void Append(std::string_view chunk);

  std::size_t chunk_count() const { return chunk_count_; }
  std::size_t text_size() const { return text_.size(); }

  // Calls `visit(std::string_view chunk)` for every chunk in order of arrival.
  template <typename Visit>
  void ForEachChunk(Visit&& visit) const {
    const std::string_view text = text_.view();
    const std::string_view lengths = lengths_.view();
    std::size_t offset = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      std::size_t length = static_cast<unsigned char>(lengths[i]);
      if (length & 0x80) length = (length & 0x7f) | static_cast<unsigned char>(lengths[++i]) << 7;
      visit(text.substr(offset, length));
      offset += length;
    }
  }

 private:
  GrowableBytes text_;
  GrowableBytes lengths_;
  std::size_t chunk_count_ = 0;
};
