// The failure dump of any bytes printed by a build. The output is taken into
// a build log in pieces whose sizes come from the input's first bytes, with
// all of it in memory or most of it in the temporary file, and dumped. The
// dump must equal a plain rendering written here: the output cut as a
// 512-byte line reader cuts it (after a newline, after 511 bytes, at the end),
// each chunk's text ending at its first NUL, its colour sequences removed by
// the regular expression, between the fixed lines.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include "build_log.h"
#include "console.h"
#include "failure_dump.h"
#include "fuzz_check.h"

namespace {

std::string ReferenceDump(const std::string& output) {
  static const std::regex colour("(\\x1b|\\\\e|\\\\033)\\[[0-9;]*m");
  const std::string dashes =
      ConsoleFormat("\033[31m\t----------------------------------------\033[0m\n");
  std::string dump =
      ConsoleFormat("\033[31m\t[ERROR] Rebuild Failed! Dump Log Below:\033[0m\n") + dashes;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = start;
    while (end < output.size() && end - start < 511) {
      if (output[end++] == '\n') break;
    }
    std::string chunk = output.substr(start, end - start);
    start = end;
    chunk = chunk.substr(0, chunk.find('\0'));
    dump += ConsoleFormat("\t\033[31m  ") + std::regex_replace(chunk, colour, "") +
            ConsoleFormat("\033[0m");
  }
  return dump + dashes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The first two bytes choose the sizes of the pieces the output arrives in.
  const std::size_t first_piece = 1 + data[0] * 3;
  const std::size_t other_pieces = 1 + data[1] * 5;
  const std::string output(reinterpret_cast<const char*>(data + 3), size - 3);

  // The third byte chooses how much of the log stays in memory before the
  // rest goes to the temporary file.
  const std::size_t memory_bytes = data[2] < 128 ? BuildLog::kMemoryBytes : data[2] - 128;
  BuildLog log(memory_bytes, AppendChunkForDump);
  const auto ignore = [](std::string_view) {};
  std::size_t start = 0;
  for (std::size_t piece = first_piece; start < output.size(); piece = other_pieces) {
    log.TakeIn(std::string_view(output).substr(start, piece), ignore);
    start += piece;
  }
  log.Finish(ignore);

  std::string err;
  KAVO_FUZZ_CHECK(FailureDumpText(log, &err) == ReferenceDump(output));
  KAVO_FUZZ_CHECK(err.empty() && log.problem().empty());
  return 0;
}
