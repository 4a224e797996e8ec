#pragma once

#include <cstddef>
#include <cstring>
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

  // Makes room for `extra` more bytes after size() and returns where they go.
  // Throws std::bad_alloc when the memory cannot be had.
  char* Room(std::size_t extra);
  // Sets the size; the bytes up to it must have been written (see Room).
  void set_size(std::size_t size) { size_ = size; }
  // Appends one byte; throws like Room.
  void Push(char byte) { *Room(1) = byte, ++size_; }

  char* data() { return data_; }
  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The output of one build, taken in as it is read and kept as the chunks a
// 512-byte line reader would have returned: a chunk ends after a newline,
// after 511 bytes, or at the end of the output, whichever comes first, and its
// text is its bytes before the first NUL byte. The cuts do not depend on how
// the output was divided into reads.
//
// The output is read straight into the log's one text buffer and cut there;
// beside the text each chunk's length takes one byte (two for lengths from 128
// to 511), so a log of short lines costs little more than its text.
class BuildLog {
 public:
  // The most bytes a chunk spans.
  static constexpr std::size_t kChunkBytes = 511;

  // Where up to `capacity` bytes of output may be written next. Throws
  // std::bad_alloc when the memory cannot be had.
  char* Intake(std::size_t capacity) { return text_.Room(pending_ + capacity) + pending_; }

  // Takes in the `count` bytes just written at Intake() and calls
  // `done(std::string_view text)` for every chunk they complete, in order.
  // An unfinished last chunk waits for more output or for Finish().
  template <typename Done>
  void TakeIn(std::size_t count, Done&& done);

  // Ends the output: the unfinished last chunk, if any, is complete.
  template <typename Done>
  void Finish(Done&& done);

  // Takes in `bytes` (copied to Intake(), then TakeIn).
  template <typename Done>
  void TakeIn(std::string_view bytes, Done&& done) {
    if (bytes.empty()) return;
    std::memcpy(Intake(bytes.size()), bytes.data(), bytes.size());
    TakeIn(bytes.size(), done);
  }

  std::size_t chunk_count() const { return chunk_count_; }

  // Calls `visit(std::string_view text)` for every complete chunk in order.
  template <typename Visit>
  void ForEachChunk(Visit&& visit) const;

 private:
  // Keeps the `length` bytes of text now at the end of the text as a chunk.
  void Commit(std::size_t length);

  GrowableBytes text_;       // the chunks' text, then the unfinished chunk's bytes
  GrowableBytes lengths_;    // each chunk's text length, in one or two bytes
  std::size_t pending_ = 0;  // bytes of the unfinished chunk, after the text
  std::size_t chunk_count_ = 0;
};

template <typename Done>
void BuildLog::TakeIn(std::size_t count, Done&& done) {
  char* const base = text_.data();
  const std::size_t end = text_.size() + pending_ + count;
  std::size_t read = text_.size();  // where the next chunk's bytes start
  for (;;) {
    const std::size_t available = end - read;
    const std::size_t limit = available < kChunkBytes ? available : kChunkBytes;
    const void* newline = std::memchr(base + read, '\n', limit);
    std::size_t chunk_end;
    if (newline != nullptr) {
      chunk_end = static_cast<const char*>(newline) - base + 1;
    } else if (limit == kChunkBytes) {
      chunk_end = read + kChunkBytes;
    } else {
      break;
    }
    const void* nul = std::memchr(base + read, '\0', chunk_end - read);
    const std::size_t length =
        nul == nullptr ? chunk_end - read : static_cast<const char*>(nul) - (base + read);
    // Text written before a NUL's cut has to move down over the cut bytes.
    char* const text = base + text_.size();
    if (text != base + read) std::memmove(text, base + read, length);
    Commit(length);
    done(std::string_view(text, length));
    read = chunk_end;
  }
  pending_ = end - read;
  if (pending_ > 0 && read != text_.size()) {
    std::memmove(base + text_.size(), base + read, pending_);
  }
}

template <typename Done>
void BuildLog::Finish(Done&& done) {
  if (pending_ == 0) return;
  char* const text = text_.data() + text_.size();
  const void* nul = std::memchr(text, '\0', pending_);
  const std::size_t length = nul == nullptr ? pending_ : static_cast<const char*>(nul) - text;
  pending_ = 0;
  Commit(length);
  done(std::string_view(text, length));
}

template <typename Visit>
void BuildLog::ForEachChunk(Visit&& visit) const {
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
