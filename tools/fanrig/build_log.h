#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Cuts output into the chunks a 512-byte line reader would have returned: a
// chunk ends after a newline, after 511 bytes, or at the end of the output,
// whichever comes first, and its text is its bytes before the first NUL byte.
// The cuts do not depend on how the output is divided into pieces.
class ChunkCutter {
 public:
  // The most bytes a chunk spans.
  static constexpr std::size_t kChunkBytes = 511;

  // Cuts the next `size` bytes of output and calls
  // `done(std::string_view text)` for every chunk they complete, in order. An
  // unfinished last chunk is kept (at most 510 bytes) for the next piece.
  template <typename Done>
  void Cut(const char* data, std::size_t size, Done&& done);

  // Ends the output: the unfinished last chunk, if any, is complete.
  template <typename Done>
  void Finish(Done&& done);

 private:
  // Calls `done` with the text of the chunk of `size` bytes at `data`.
  template <typename Done>
  static void Complete(const char* data, std::size_t size, Done& done) {
    const void* nul = std::memchr(data, '\0', size);
    done(std::string_view(data, nul == nullptr ? size : static_cast<const char*>(nul) - data));
  }

  char carry_[kChunkBytes];  // the unfinished chunk's bytes
  std::size_t carry_size_ = 0;
};

// The output of one build, taken in as it is read and cut into chunks (see
// ChunkCutter) as it arrives. Every chunk is rendered as it is cut, by a
// `ChunkRenderer` given at construction, and the log keeps the rendered text
// of all chunks in order, never the output itself: whatever is done with the
// log later (a failure dump) costs no second pass over the output.
//
// The first `memory_bytes` of rendered text stay in memory; the rest goes to
// an unlinked temporary file in $TMPDIR (or /tmp when TMPDIR is unset or
// empty), so that a build printing without end does not take this process's
// memory with it. Where no such file can be made, or writing it fails, the
// rest stays in memory as well and problem() says so. Reading the file back
// goes through a bounded buffer, never through a mapping of the file.
class BuildLog {
 public:
  static constexpr std::size_t kChunkBytes = ChunkCutter::kChunkBytes;
  // Rendered text kept in memory before the temporary file is used.
  static constexpr std::size_t kMemoryBytes = std::size_t{32} * 1024 * 1024;

  // Appends the rendering of the chunk whose text is `text` to `out`. It must
  // depend on `text` alone.
  using ChunkRenderer = void (*)(std::string_view text, std::string* out);
  // The renderer that keeps a chunk's text as it is.
  static void KeepText(std::string_view text, std::string* out) { out->append(text); }

  explicit BuildLog(std::size_t memory_bytes = kMemoryBytes, ChunkRenderer render = KeepText)
      : memory_bytes_(memory_bytes), render_(render) {}
  ~BuildLog();
  BuildLog(const BuildLog&) = delete;
  BuildLog& operator=(const BuildLog&) = delete;

  // Where up to `capacity` bytes of output may be written next. Throws
  // std::bad_alloc when the memory cannot be had.
  char* Intake(std::size_t capacity);

  // Takes in the `count` bytes just written at Intake() and calls
  // `done(std::string_view text)` for every chunk they complete, in order.
  // An unfinished last chunk waits for more output or for Finish().
  template <typename Done>
  void TakeIn(std::size_t count, Done&& done) {
    cutter_.Cut(intake_.data(), count, [&](std::string_view text) {
      done(text);
      render_(text, &rendered_);
    });
    KeepRendered();
  }

  // Ends the output: the unfinished last chunk, if any, is complete.
  template <typename Done>
  void Finish(Done&& done) {
    cutter_.Finish([&](std::string_view text) {
      done(text);
      render_(text, &rendered_);
    });
    KeepRendered();
  }

  // Takes in `bytes` (copied to Intake(), then TakeIn).
  template <typename Done>
  void TakeIn(std::string_view bytes, Done&& done) {
    if (bytes.empty()) return;
    std::memcpy(Intake(bytes.size()), bytes.data(), bytes.size());
    TakeIn(bytes.size(), done);
  }

  // Keeps `text` whole, as if rendered, without cutting it: for a log of
  // whole texts rather than of a build's output.
  void Append(std::string_view text) {
    rendered_.append(text);
    KeepRendered();
  }

  // Why rendered text beyond the memory part is kept in memory after all, as
  // one line ("<dir>: cannot make a temporary file for the build log: <system
  // error>; keeping the log in memory" or "<dir>: cannot write the build log:
  // <system error>; keeping the rest in memory"), or "" when nothing went
  // wrong.
  const std::string& problem() const { return problem_; }
  // Whether part of the rendered text is in the temporary file.
  bool uses_file() const { return file_bytes_ > 0; }

  // Calls `visit(std::string_view piece)` with the rendered text of every
  // chunk that TakeIn and Finish announced, in order, in a few large pieces
  // that do not follow the chunks. False when the temporary file cannot be
  // read back: the text before that has been visited, and `err` says "<dir>:
  // cannot read the build log back: <system error>".
  template <typename Visit>
  bool ForEachPiece(Visit&& visit, std::string* err) const {
    return ForEachPiece(visit, SendNothing, err);
  }

  // The `send` of ForEachPiece that leaves every byte to be read back.
  static std::uint64_t SendNothing(int /*fd*/, std::uint64_t /*offset*/, std::uint64_t /*size*/) {
    return 0;
  }
  // As ForEachPiece(visit, err), but the text in the temporary file is first
  // offered to `send(int fd, std::uint64_t offset, std::uint64_t size)`, which
  // may pass on the file's bytes from `offset` itself (without reading them
  // into this process) and returns how many it passed on, in order; what it
  // leaves is read back and visited as above.
  template <typename Visit, typename Send>
  bool ForEachPiece(Visit&& visit, Send&& send, std::string* err) const;

 private:
  enum class Place { kMemory, kFile, kRest };
  // Keeps rendered_ and empties it.
  void KeepRendered();
  // Opens the temporary file; false (with problem_ set) when none can be made.
  bool OpenFile();
  // Reads up to `size` bytes of the temporary file from `offset` into
  // `buffer`; how many (at least one), or -1 with `err` set.
  long ReadFile(std::uint64_t offset, char* buffer, std::size_t size, std::string* err) const;

  std::size_t memory_bytes_;
  ChunkRenderer render_;
  ChunkCutter cutter_;
  Place place_ = Place::kMemory;
  bool memory_only_ = false;  // no temporary file could be made
  std::vector<char> intake_;  // output just read, before it is cut
  std::string rendered_;      // chunks rendered and not yet kept
  GrowableBytes memory_;      // the first rendered text
  int file_ = -1;             // the temporary file, with the text after it
  std::uint64_t file_bytes_ = 0;
  std::string directory_;  // where the temporary file lies
  GrowableBytes rest_;     // text after a failed write of the file
  std::string problem_;
};

template <typename Done>
void ChunkCutter::Cut(const char* data, std::size_t size, Done&& done) {
  if (size == 0) return;  // `data` may then be null
  std::size_t start = 0;
  if (carry_size_ > 0) {
    const std::size_t room = kChunkBytes - carry_size_;
    const std::size_t look = size < room ? size : room;
    const void* newline = std::memchr(data, '\n', look);
    const std::size_t taken =
        newline == nullptr ? look : static_cast<const char*>(newline) - data + 1;
    std::memcpy(carry_ + carry_size_, data, taken);
    carry_size_ += taken;
    if (newline == nullptr && carry_size_ < kChunkBytes) return;
    const std::size_t carried = carry_size_;
    carry_size_ = 0;
    Complete(carry_, carried, done);
    start = taken;
  }
  while (start < size) {
    const std::size_t available = size - start;
    const std::size_t limit = available < kChunkBytes ? available : kChunkBytes;
    const void* newline = std::memchr(data + start, '\n', limit);
    std::size_t end;
    if (newline != nullptr) {
      end = static_cast<const char*>(newline) - data + 1;
    } else if (limit == kChunkBytes) {
      end = start + kChunkBytes;
    } else {
      std::memcpy(carry_, data + start, available);
      carry_size_ = available;
      return;
    }
    Complete(data + start, end - start, done);
    start = end;
  }
}

template <typename Done>
void ChunkCutter::Finish(Done&& done) {
  if (carry_size_ == 0) return;
  const std::size_t size = carry_size_;
  carry_size_ = 0;
  Complete(carry_, size, done);
}

template <typename Visit, typename Send>
bool BuildLog::ForEachPiece(Visit&& visit, Send&& send, std::string* err) const {
  if (memory_.size() > 0) visit(std::string_view(memory_.data(), memory_.size()));
  std::uint64_t sent = file_bytes_ > 0 ? send(file_, std::uint64_t{0}, file_bytes_) : 0;
  if (sent > file_bytes_) sent = file_bytes_;
  if (sent < file_bytes_) {
    // Large enough for few writes of the dump, small beside the memory part.
    std::vector<char> buffer(std::size_t{1} * 1024 * 1024);
    for (std::uint64_t offset = sent; offset < file_bytes_;) {
      const long count = ReadFile(offset, buffer.data(), buffer.size(), err);
      if (count < 0) return false;
      visit(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
      offset += static_cast<std::uint64_t>(count);
    }
  }
  if (rest_.size() > 0) visit(std::string_view(rest_.data(), rest_.size()));
  return true;
}
