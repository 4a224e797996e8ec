// Percent-decoding and traversal detection on URL text.
//
// The traversal checks run on every request, so they neither copy nor decode
// the text into a buffer: they read the bytes once and decode only around the
// few places where a decoded ".." can stand.
//
// Why that is enough: after one decoding (backslashes read as '/') a text holds
// a traversal pattern exactly when one of its '/'-separated segments is "..".
// A decoded '.' comes from a '.' or from an escape "%2e"/"%2E", so two decoded
// dots in a row always show in the raw bytes as ".." or as an escaped dot. And
// decoding is local: '%' is no hexadecimal digit, so no escape ever swallows a
// '%', every '%' starts a unit of its own, and the decoded byte that ends or
// starts at a known unit boundary can be read off the two or three bytes there.

#include "PathTraversal.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "UrlScanReaders_test_support.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KAVO_URL_SIMD 1
#include <immintrin.h>
#endif

namespace PathTraversal {
namespace {

// The value of each byte as a hexadecimal digit, or -1. The digits are '0'-'9',
// 'a'-'f' and 'A'-'F', the bytes isxdigit accepts in the default locale, fixed
// here so that decoding and the traversal checks agree whatever locale the
// program sets.
constexpr std::array<signed char, 256> kHexValues = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  for (int digit = 0; digit < 10; ++digit) values['0' + digit] = static_cast<signed char>(digit);
  for (int digit = 0; digit < 6; ++digit) {
    values['a' + digit] = static_cast<signed char>(10 + digit);
    values['A' + digit] = static_cast<signed char>(10 + digit);
  }
  return values;
}();

int HexValue(char byte) { return kHexValues[static_cast<unsigned char>(byte)]; }

// One byte of the decoded text and the raw bytes [begin, end) it came from.
struct DecodedByte {
  unsigned char value;
  std::size_t begin;
  std::size_t end;
};

bool IsSeparator(unsigned char byte) { return byte == '/' || byte == '\\'; }

// True when text[at] is '%' followed by two hexadecimal digits inside the text.
bool IsEscapeAt(std::string_view text, std::size_t at) {
  return text[at] == '%' && at + 2 < text.size() && HexValue(text[at + 1]) >= 0 &&
         HexValue(text[at + 2]) >= 0;
}

DecodedByte EscapeAt(std::string_view text, std::size_t at) {
  const auto value =
      static_cast<unsigned char>(16 * HexValue(text[at + 1]) + HexValue(text[at + 2]));
  return {value, at, at + 3};
}

// The decoded byte that starts at `begin`, a unit boundary below text.size().
DecodedByte DecodedAt(std::string_view text, std::size_t begin) {
  if (IsEscapeAt(text, begin)) return EscapeAt(text, begin);
  return {static_cast<unsigned char>(text[begin]), begin, begin + 1};
}

// The decoded byte that ends at `end`, a unit boundary above 0.
DecodedByte DecodedBefore(std::string_view text, std::size_t end) {
  if (end >= 3 && IsEscapeAt(text, end - 3)) return EscapeAt(text, end - 3);
  return {static_cast<unsigned char>(text[end - 1]), end - 1, end};
}

// Whether a decoded separator, or the start of the text, ends at `end`.
bool SegmentStartsAt(std::string_view text, std::size_t end) {
  return end == 0 || IsSeparator(DecodedBefore(text, end).value);
}

// Whether a decoded separator, or the end of the text, starts at `begin`.
bool SegmentEndsAt(std::string_view text, std::size_t begin) {
  return begin == text.size() || IsSeparator(DecodedAt(text, begin).value);
}

// What a scan has found so far; a literal traversal is also a decoded one.
enum class Finding { kNone = 0, kDecoded = 1, kLiteral = 2 };

// Whether the 'e'/'E' of an escaped dot "%2e" stands at `at`.
bool EscapedDotEndsAt(std::string_view text, std::size_t at) {
  return at >= 2 && (text[at] | 0x20) == 'e' && text[at - 1] == '2' && text[at - 2] == '%';
}

// Whether the raw bytes of a decoded '.' end at `at`: a '.' or an escaped dot.
bool DotEndsAt(std::string_view text, std::size_t at) {
  return text[at] == '.' || EscapedDotEndsAt(text, at);
}

// Whether the raw bytes of the second dot of a decoded ".." end at `at`, the
// candidates the scan judges: every decoded ".." segment ends in one.
bool IsCandidate(std::string_view text, std::size_t at) {
  if (text[at] == '.') return at >= 1 && DotEndsAt(text, at - 1);
  return EscapedDotEndsAt(text, at) && at >= 3 && DotEndsAt(text, at - 3);
}

// Judges the two decoded dots whose raw bytes end at the candidate `at`:
// literal when they are a raw ".." between raw separators (or the ends of the
// text), decoded when they form a whole segment only after decoding.
Finding JudgeCandidate(std::string_view text, std::size_t at) {
  const std::size_t second = text[at] == '.' ? at : at - 2;
  const std::size_t first = DecodedBefore(text, second).begin;
  const std::size_t end = at + 1;
  if (first + 2 == end &&
      (first == 0 || IsSeparator(static_cast<unsigned char>(text[first - 1]))) &&
      (end == text.size() || IsSeparator(static_cast<unsigned char>(text[end])))) {
    return Finding::kLiteral;
  }
  return SegmentStartsAt(text, first) && SegmentEndsAt(text, end) ? Finding::kDecoded
                                                                  : Finding::kNone;
}

// Collects findings until one reaches `stop_at`.
class Judge {
 public:
  Judge(std::string_view text, Finding stop_at) : text_(text), stop_at_(stop_at) {}

  // Judges the candidate at `at`; true when the scan may stop.
  bool Done(std::size_t at) {
    const Finding finding = JudgeCandidate(text_, at);
    if (finding > best_) best_ = finding;
    return best_ >= stop_at_;
  }

  Finding best() const { return best_; }

 private:
  std::string_view text_;
  Finding stop_at_;
  Finding best_ = Finding::kNone;
};

// Feeds every candidate to `judge`, one byte at a time. True when the judge
// stopped the scan.
bool ScanBytes(std::string_view text, Judge& judge) {
  for (std::size_t at = 1; at < text.size(); ++at) {
    if (IsCandidate(text, at) && judge.Done(at)) return true;
  }
  return false;
}

// Bit i set for the candidates among the 64 bytes from text[base], given bit
// i set in `dots` for a '.' and in `escaped` for the 'e' of "%2e" there.
std::uint64_t CandidateBits(std::string_view text, std::size_t base, std::uint64_t dots,
                            std::uint64_t escaped) {
  // Dots that end 1, 2 or 3 bytes before the block.
  const auto before = [&](std::size_t back) -> std::uint64_t {
    return back <= base && DotEndsAt(text, base - back) ? 1 : 0;
  };
  const std::uint64_t ends = dots | escaped;
  const std::uint64_t dot_1_back = ends << 1 | before(1);
  const std::uint64_t dot_3_back = ends << 3 | before(1) << 2 | before(2) << 1 | before(3);
  return (dots & dot_1_back) | (escaped & dot_3_back);
}

// Feeds the candidates in set bits of `bits` (bit i for text[base + i]) to `judge`.
bool JudgeBits(std::uint64_t bits, std::size_t base, Judge& judge) {
  for (; bits != 0; bits &= bits - 1) {
    if (judge.Done(base + static_cast<std::size_t>(__builtin_ctzll(bits)))) return true;
  }
  return false;
}

#ifdef KAVO_URL_SIMD

// For the 32 bytes from `p` (the two bytes before it readable): 0xff in `dots`
// for each '.', in `escaped` for each 'e' of "%2e", and in the returned hint
// for each raw ".." and escaped dot.
__attribute__((target("avx2"), always_inline)) inline __m256i Classify32(const char* p,
                                                                         __m256i& dots,
                                                                         __m256i& escaped) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i back1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
  const __m256i back2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2));
  const __m256i dot = _mm256_set1_epi8('.');
  dots = _mm256_cmpeq_epi8(here, dot);
  escaped = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpeq_epi8(back2, _mm256_set1_epi8('%')),
                       _mm256_cmpeq_epi8(back1, _mm256_set1_epi8('2'))),
      _mm256_cmpeq_epi8(_mm256_or_si256(here, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('e')));
  return _mm256_or_si256(_mm256_and_si256(dots, _mm256_cmpeq_epi8(back1, dot)), escaped);
}

__attribute__((target("avx2"), always_inline)) inline std::uint64_t Bits(__m256i low,
                                                                         __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// Whether a block without hints may still hold a candidate: a '.' opening it
// right after an escaped dot.
bool OpensAfterEscapedDot(std::string_view text, std::size_t base) {
  return text[base] == '.' && EscapedDotEndsAt(text, base - 1);
}

// The candidates among the 64 bytes from text[base] (base >= 2), 0 at once for
// the many blocks without hints unless `force`.
__attribute__((target("avx2"), always_inline)) inline std::uint64_t BlockCandidatesAvx2(
    std::string_view text, std::size_t base, bool force) {
  __m256i dots_low, escaped_low, dots_high, escaped_high;
  const __m256i hint_low = Classify32(text.data() + base, dots_low, escaped_low);
  const __m256i hint_high = Classify32(text.data() + base + 32, dots_high, escaped_high);
  if (!force && _mm256_testz_si256(_mm256_or_si256(hint_low, hint_high), _mm256_set1_epi8(-1)) &&
      !OpensAfterEscapedDot(text, base)) {
    return 0;
  }
  return CandidateBits(text, base, Bits(dots_low, dots_high), Bits(escaped_low, escaped_high));
}

// The same with AVX-512, whose comparisons give the bit masks at once.
__attribute__((target("avx512bw"), always_inline)) inline std::uint64_t BlockCandidatesAvx512(
    std::string_view text, std::size_t base, bool force) {
  const char* const p = text.data() + base;
  const __m512i here = _mm512_loadu_si512(p);
  const __m512i back1 = _mm512_loadu_si512(p - 1);
  const __m512i back2 = _mm512_loadu_si512(p - 2);
  const __mmask64 dots = _mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8('.'));
  const __mmask64 dot_dots = _mm512_mask_cmpeq_epi8_mask(dots, back1, _mm512_set1_epi8('.'));
  __mmask64 escaped = _mm512_cmpeq_epi8_mask(back2, _mm512_set1_epi8('%'));
  escaped = _mm512_mask_cmpeq_epi8_mask(escaped, back1, _mm512_set1_epi8('2'));
  escaped = _mm512_mask_cmpeq_epi8_mask(escaped, _mm512_or_si512(here, _mm512_set1_epi8(0x20)),
                                        _mm512_set1_epi8('e'));
  if (!force && (dot_dots | escaped) == 0 && !OpensAfterEscapedDot(text, base)) return 0;
  return CandidateBits(text, base, dots, escaped);
}

// ScanBytes over a text of at least 66 bytes, 64 bytes at a time; the same
// loop for each instruction set, so that its block reader is inlined.
#define KAVO_SCAN_IN_BLOCKS(block_candidates)                                       \
  constexpr std::size_t kBlock = 64;                                                \
  const std::size_t size = text.size();                                             \
  /* Position 1 is the only candidate before the first block, which starts where */ \
  /* it can look two bytes back. */                                                 \
  if (IsCandidate(text, 1) && judge.Done(1)) return true;                           \
  std::size_t at = 2;                                                               \
  for (; at + kBlock <= size; at += kBlock) {                                       \
    const std::uint64_t bits = block_candidates(text, at, false);                   \
    if (bits != 0 && JudgeBits(bits, at, judge)) return true;                       \
  }                                                                                 \
  if (at == size) return false;                                                     \
  /* The last block overlaps the one before; its bits below `at` are done. */       \
  const std::size_t last = size - kBlock;                                           \
  const std::size_t done = at - last;                                               \
  return JudgeBits(block_candidates(text, last, true) >> done << done, last, judge);

__attribute__((target("avx2"))) bool ScanBlocksAvx2(std::string_view text, Judge& judge) {
  KAVO_SCAN_IN_BLOCKS(BlockCandidatesAvx2)
}

__attribute__((target("avx512bw"))) bool ScanBlocksAvx512(std::string_view text, Judge& judge) {
  KAVO_SCAN_IN_BLOCKS(BlockCandidatesAvx512)
}

#undef KAVO_SCAN_IN_BLOCKS

#endif  // KAVO_URL_SIMD

// Texts shorter than this are read a byte at a time.
constexpr std::size_t kMinBlockText = 66;

bool CanRead(TextReader reader) {
  switch (reader) {
    case TextReader::kBytes:
      return true;
#ifdef KAVO_URL_SIMD
    case TextReader::kAvx2: {
      static const bool has_avx2 = __builtin_cpu_supports("avx2") != 0;
      return has_avx2;
    }
    case TextReader::kAvx512: {
      static const bool has_avx512 = __builtin_cpu_supports("avx512bw") != 0;
      return has_avx512;
    }
#endif
    default:
      return false;
  }
}

// The fastest way this CPU can read a text of `size` bytes.
TextReader FastestReader(std::size_t size) {
  if (size < kMinBlockText) return TextReader::kBytes;
  if (CanRead(TextReader::kAvx512)) return TextReader::kAvx512;
  if (CanRead(TextReader::kAvx2)) return TextReader::kAvx2;
  return TextReader::kBytes;
}

// The strongest finding in `text`, read with `reader` (one CanRead accepts),
// stopping early once `stop_at` is reached.
Finding Scan(std::string_view text, Finding stop_at, TextReader reader) {
  Judge judge(text, stop_at);
#ifdef KAVO_URL_SIMD
  if (text.size() >= kMinBlockText && reader == TextReader::kAvx512) {
    ScanBlocksAvx512(text, judge);
    return judge.best();
  }
  if (text.size() >= kMinBlockText && reader == TextReader::kAvx2) {
    ScanBlocksAvx2(text, judge);
    return judge.best();
  }
#endif
  ScanBytes(text, judge);
  return judge.best();
}

UrlSafetyStatus StatusOf(Finding finding) {
  switch (finding) {
    case Finding::kLiteral:
      return UrlSafetyStatus::LiteralTraversal;
    case Finding::kDecoded:
      return UrlSafetyStatus::EvasiveTraversal;
    case Finding::kNone:
      break;
  }
  return UrlSafetyStatus::Safe;
}

}  // namespace

std::string UrlDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsEscapeAt(text, i)) {
      decoded.push_back(static_cast<char>(EscapeAt(text, i).value));
      i += 3;
    } else {
      decoded.push_back(text[i]);
      i += 1;
    }
  }
  return decoded;
}

bool HasPathTraversalPattern(std::string_view text) {
  return Scan(text, Finding::kDecoded, FastestReader(text.size())) != Finding::kNone;
}

UrlSafetyStatus AnalyzeUrlTraversal(std::string_view text) {
  if (text.data() == nullptr && !text.empty()) {
    throw std::logic_error("AnalyzeUrlTraversal: null text with a non-zero length");
  }
  return StatusOf(Scan(text, Finding::kLiteral, FastestReader(text.size())));
}

bool CanReadWith(TextReader reader) { return CanRead(reader); }

UrlSafetyStatus AnalyzeUrlTraversalWith(TextReader reader, std::string_view text) {
  return StatusOf(Scan(text, Finding::kLiteral, reader));
}

bool HasPathTraversalPatternWith(TextReader reader, std::string_view text) {
  return Scan(text, Finding::kDecoded, reader) != Finding::kNone;
}

std::string ToString(UrlSafetyStatus status) {
  switch (status) {
    case UrlSafetyStatus::Safe:
      return "Safe";
    case UrlSafetyStatus::LiteralTraversal:
      return "LiteralTraversal";
    case UrlSafetyStatus::EvasiveTraversal:
      return "EvasiveTraversal";
  }
  return "Unknown??";
}

}  // namespace PathTraversal
