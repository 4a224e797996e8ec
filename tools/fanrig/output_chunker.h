#pragma once

#include <cstring>
#include <string>
#include <string_view>

// Cuts a build's output, fed in pieces of any size, into the chunks a
// 512-byte line reader would return: a chunk ends after a newline, after 511
// bytes, or at the end of the output, whichever comes first. A chunk's text is
// its bytes up to the first NUL byte. The cuts do not depend on how the output
// was divided into pieces.
class OutputChunker {
 public:
  static constexpr std::size_t kChunkBytes = 511;

  // Calls `emit(std::string_view text)` for every chunk that `bytes` completes;
  // an unfinished last chunk waits for the next piece or for Finish().
  template <typename Emit>
  void Feed(std::string_view bytes, Emit&& emit) {
    if (bytes.empty()) return;
    std::size_t i = 0;
    if (!pending_.empty()) {
      const std::size_t room = kChunkBytes - pending_.size();
      const std::size_t end = ChunkEnd(bytes, 0, room);
      if (end == std::string_view::npos) {
        pending_.append(bytes);
        return;
      }
      pending_.append(bytes.substr(0, end));
      emit(TextOf(pending_));
      pending_.clear();
      i = end;
    }
    while (i < bytes.size()) {
      const std::size_t end = ChunkEnd(bytes, i, kChunkBytes);
      if (end == std::string_view::npos) {
        pending_.assign(bytes.substr(i));
        return;
      }
      emit(TextOf(bytes.substr(i, end - i)));
      i = end;
    }
  }

  // Ends the output: emits the unfinished last chunk, if any.
  template <typename Emit>
  void Finish(Emit&& emit) {
    if (pending_.empty()) return;
    emit(TextOf(pending_));
    pending_.clear();
  }

 private:
  // The end of the chunk that starts at `start` and may take at most `room`
  // bytes; npos when `bytes` ends before the chunk does.
  static std::size_t ChunkEnd(std::string_view bytes, std::size_t start, std::size_t room) {
    const std::size_t available = bytes.size() - start;
    const std::size_t limit = available < room ? available : room;
    const void* newline = std::memchr(bytes.data() + start, '\n', limit);
    if (newline != nullptr) return static_cast<const char*>(newline) - bytes.data() + 1;
    if (limit == room) return start + room;
    return std::string_view::npos;
  }

  // The chunk's text: its bytes before the first NUL.
  static std::string_view TextOf(std::string_view chunk) {
    const void* nul = std::memchr(chunk.data(), '\0', chunk.size());
    if (nul == nullptr) return chunk;
    return chunk.substr(0, static_cast<const char*>(nul) - chunk.data());
  }

  std::string pending_;  // the unfinished chunk's bytes (fewer than 511, no newline)
};
