#pragma once

#include <cstdint>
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

// Appends a chunk as the failure dump shows it: "\t\033[31m  <text>\033[0m"
// (no newline added), `text` without its colour sequences. The colour
// sequences of the fixed texts follow the console's colour setting. The
// renderer of a BuildLog whose failure dump is to be written.
void AppendChunkForDump(std::string_view text, std::string* out);

// Writes the failure dump of `log`, which must render its chunks with
// AppendChunkForDump, through `write(std::string_view)`, in pieces of bounded
// size: the error line and a dashes line, then every chunk in order as
// AppendChunkForDump renders it, then the dashes line again. False when part
// of the log cannot be read back: the text before that and the closing dashes
// line are written, and `err` says why (see BuildLog::ForEachPiece).
template <typename Write>
bool WriteFailureDump(const BuildLog& log, Write&& write, std::string* err);

// As WriteFailureDump(log, write, err), but the part of the log in the
// temporary file is first offered to `send` (see BuildLog::ForEachPiece), so
// that it can reach the output without passing through this process.
template <typename Write, typename Send>
bool WriteFailureDump(const BuildLog& log, Write&& write, Send&& send, std::string* err);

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

template <typename Write, typename Send>
bool WriteFailureDump(const BuildLog& log, Write&& write, Send&& send, std::string* err) {
  const failure_dump_internal::DumpTexts& texts = failure_dump_internal::Texts();
  write(std::string_view(texts.head));
  const bool whole = log.ForEachPiece(write, send, err);
  write(std::string_view(texts.tail));
  return whole;
}

template <typename Write>
bool WriteFailureDump(const BuildLog& log, Write&& write, std::string* err) {
  return WriteFailureDump(log, write, BuildLog::SendNothing, err);
}
