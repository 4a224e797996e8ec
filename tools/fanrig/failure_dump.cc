#include "failure_dump.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console.h"

namespace {

// Where the next ESC or backslash lies in `text` from `i` on, or text.size().
// Sixteen bytes at a time where the CPU allows: most of a log has neither.
std::size_t NextIntroducer(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  const __m128i escape = _mm_set1_epi8('\x1b');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const int found = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, escape), _mm_cmpeq_epi8(bytes, backslash)));
    if (found != 0) return i + static_cast<std::size_t>(__builtin_ctz(found));
  }
#endif
  for (; i < text.size(); ++i) {
    if (text[i] == '\x1b' || text[i] == '\\') return i;
  }
  return text.size();
}

bool IsColourParameter(char c) { return (c >= '0' && c <= '9') || c == ';'; }

// The length of the colour sequence that starts at `i`, or 0 when none does.
std::size_t ColourSequenceAt(std::string_view text, std::size_t i) {
  std::size_t introducer;  // the bytes that stand for ESC
  if (text[i] == '\x1b') {
    introducer = 1;
  } else if (text[i] == '\\' && text.substr(i + 1, 1) == "e") {
    introducer = 2;
  } else if (text[i] == '\\' && text.substr(i + 1, 3) == "033") {
    introducer = 4;
  } else {
    return 0;
  }
  std::size_t end = i + introducer;
  if (end >= text.size() || text[end] != '[') return 0;
  ++end;
  while (end < text.size() && IsColourParameter(text[end])) ++end;
  if (end >= text.size() || text[end] != 'm') return 0;
  return end + 1 - i;
}

}  // namespace

void AppendWithoutAnsiColours(std::string_view text, std::string* out) {
  std::size_t kept_from = 0;
  // Only ESC and a backslash can begin a sequence; each step goes to the next.
  for (std::size_t i = NextIntroducer(text, 0); i < text.size(); i = NextIntroducer(text, i)) {
    const std::size_t length = ColourSequenceAt(text, i);
    if (length == 0) {
      ++i;
      continue;
    }
    out->append(text.substr(kept_from, i - kept_from));
    i += length;
    kept_from = i;
  }
  out->append(text.substr(kept_from));
}

std::string StripAnsiColours(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendWithoutAnsiColours(text, &out);
  return out;
}

namespace failure_dump_internal {

const DumpTexts& Texts() {
  static const DumpTexts texts = [] {
    const std::string dashes =
        ConsoleFormat("\033[31m\t----------------------------------------\033[0m\n");
    return DumpTexts{
        ConsoleFormat("\033[31m\t[ERROR] Rebuild Failed! Dump Log Below:\033[0m\n") + dashes,
        ConsoleFormat("\t\033[31m  "), ConsoleFormat("\033[0m"), dashes};
  }();
  return texts;
}

}  // namespace failure_dump_internal

void AppendChunkForDump(std::string_view text, std::string* out) {
  const failure_dump_internal::DumpTexts& texts = failure_dump_internal::Texts();
  out->append(texts.prefix);
  AppendWithoutAnsiColours(text, out);
  out->append(texts.suffix);
}

std::string FailureDumpText(const BuildLog& log, std::string* err) {
  std::string dump;
  WriteFailureDump(
      log, [&dump](std::string_view piece) { dump += piece; }, err);
  return dump;
}
