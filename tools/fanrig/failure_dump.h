#pragma once

#include <string>
#include <string_view>

#include "build_log.h"

// Appends `text` to `out` with every ANSI colour sequence removed: the real
// ones (ESC "[" digits and ";" "m") and the written-out forms "\e[...m" and
// "\033[...m" (a backslash and "e", or a backslash and "033", for the ESC).
// Matches are found left to right and do not overlap, exactly as replacing
// the pattern "(\x1b|\\e|\\033)\[[0-9;]*m" with nothing would.
void AppendWithoutAnsiColours(std::string_view text, std::string* out);

// `text` with its ANSI colour sequences removed (see AppendWithoutAnsiColours).
std::string StripAnsiColours(std::string_view text);

// Writes the failure dump of `log` through `write(std::string_view)`, in
// pieces of bounded size: the error line and a dashes line, then every chunk
// in order without its colour sequences, each as "\t\033[31m  <chunk>\033[0m"
// (no newline added), then the dashes line again. The colour sequences of
// these fixed texts follow the console's colour setting. False when part of
// the log cannot be read back: the chunks before that and the closing dashes
// line are written, and `err` says why (see BuildLog::ForEachChunk).
template <typename Write>
bool WriteFailureDump(const BuildLog& log, Write&& write, std::string* err);

// The whole failure dump of `log` as one text (see WriteFailureDump).
std::string FailureDumpText(const BuildLog& log, std::string* err);

// ---------------------------------------------------------------------------

namespace failure_dump_internal {

struct DumpTexts {
  std::string head;    // the error line and the dashes line
  std::string prefix;  // before each chunk
  std::string suffix;  // after each chunk
  std::string tail;    // the closing dashes line
};

// The fixed texts, with colour as the console shows it.
const DumpTexts& Texts();

}  // namespace failure_dump_internal

template <typename Write>
bool WriteFailureDump(const BuildLog& log, Write&& write, std::string* err) {
  // Chunks are gathered into pieces of about this size, so that a long log
  // costs few writes and little memory beside the log itself.
  constexpr std::size_t kPieceBytes = std::size_t{64} * 1024;
  const failure_dump_internal::DumpTexts& texts = failure_dump_internal::Texts();
  std::string piece = texts.head;
  piece.reserve(kPieceBytes + 1024);
  const bool whole = log.ForEachChunk(
      [&](std::string_view chunk) {
        piece += texts.prefix;
        AppendWithoutAnsiColours(chunk, &piece);
        piece += texts.suffix;
        if (piece.size() >= kPieceBytes) {
          write(std::string_view(piece));
          piece.clear();
        }
      },
      err);
  piece += texts.tail;
  write(std::string_view(piece));
  return whole;
}
