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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KAVO_URL_SCAN_AVX2 1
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

// Judges the candidate whose last raw byte is at `at`: either the second '.'
// of a raw "..", or the 'e'/'E' of an escaped dot "%2e". A ".." segment that
// holds the candidate's dot is made of that dot and one of its neighbours.
Finding JudgeCandidate(std::string_view text, std::size_t at) {
  const std::size_t size = text.size();
  if (text[at] == '.') {
    // Raw "..": literal when it is a whole segment as written, evasive when it
    // is one only after decoding.
    const bool starts = at == 1 || IsSeparator(static_cast<unsigned char>(text[at - 2]));
    const bool ends = at + 1 == size || IsSeparator(static_cast<unsigned char>(text[at + 1]));
    if (starts && ends) return Finding::kLiteral;
    return SegmentStartsAt(text, at - 1) && SegmentEndsAt(text, at + 1) ? Finding::kDecoded
                                                                        : Finding::kNone;
  }

  // Escaped dot: the start and the end of the text read as separators.
  const std::size_t begin = at - 2;
  const std::size_t end = at + 1;
  const DecodedByte before = begin == 0 ? DecodedByte{'/', 0, 0} : DecodedBefore(text, begin);
  const DecodedByte after = end == size ? DecodedByte{'/', size, size} : DecodedAt(text, end);
  if (before.value == '.') {
    return SegmentStartsAt(text, before.begin) && IsSeparator(after.value) ? Finding::kDecoded
                                                                           : Finding::kNone;
  }
  if (after.value == '.') {
    return IsSeparator(before.value) && SegmentEndsAt(text, after.end) ? Finding::kDecoded
                                                                       : Finding::kNone;
  }
  return Finding::kNone;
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

// Whether a candidate ends at `at` (at >= 1): the second '.' of "..", or the
// 'e'/'E' of "%2e". Every decoded ".." holds one of the two.
bool IsCandidate(std::string_view text, std::size_t at) {
  const char byte = text[at];
  if (byte == '.') return text[at - 1] == '.';
  return (byte | 0x20) == 'e' && at >= 2 && text[at - 1] == '2' && text[at - 2] == '%';
}

// Feeds the candidates ending in [from, to) to `judge`, one byte at a time.
// True when the judge stopped the scan.
bool ScanBytes(std::string_view text, std::size_t from, std::size_t to, Judge& judge) {
  for (std::size_t at = from < 1 ? 1 : from; at < to; ++at) {
    if (IsCandidate(text, at) && judge.Done(at)) return true;
  }
  return false;
}

#ifdef KAVO_URL_SCAN_AVX2

// 0xff in each byte of the 32 from `p` at which a candidate ends; the two
// bytes before `p` must be readable.
__attribute__((target("avx2"))) inline __m256i CandidateBytes(const char* p) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i back1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
  const __m256i back2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2));
  const __m256i dot = _mm256_set1_epi8('.');
  const __m256i dot_dot =
      _mm256_and_si256(_mm256_cmpeq_epi8(here, dot), _mm256_cmpeq_epi8(back1, dot));
  const __m256i escaped_dot = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpeq_epi8(back2, _mm256_set1_epi8('%')),
                       _mm256_cmpeq_epi8(back1, _mm256_set1_epi8('2'))),
      _mm256_cmpeq_epi8(_mm256_or_si256(here, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('e')));
  return _mm256_or_si256(dot_dot, escaped_dot);
}

// Bit i set when a candidate ends at block[i], for the 64 bytes from `block`;
// the two bytes before `block` must be readable. Most blocks hold none, so
// they cost one test and no mask extraction.
__attribute__((target("avx2"))) inline std::uint64_t CandidateBits(const char* block) {
  const __m256i low = CandidateBytes(block);
  const __m256i high = CandidateBytes(block + 32);
  if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_set1_epi8(-1))) return 0;
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// Feeds the candidates in set bits of `bits` (bit i for text[base + i]) to `judge`.
inline bool JudgeBits(std::uint64_t bits, std::size_t base, Judge& judge) {
  for (; bits != 0; bits &= bits - 1) {
    if (judge.Done(base + static_cast<std::size_t>(__builtin_ctzll(bits)))) return true;
  }
  return false;
}

// ScanBytes over the whole text, 64 bytes at a time. Needs at least 66 bytes.
__attribute__((target("avx2"))) bool ScanBlocks(std::string_view text, Judge& judge) {
  constexpr std::size_t kBlock = 64;
  const char* const data = text.data();
  const std::size_t size = text.size();
  // Position 1 is the only candidate a block cannot see (a block looks two back).
  if (IsCandidate(text, 1) && judge.Done(1)) return true;
  std::size_t at = 2;
  for (; at + kBlock <= size; at += kBlock) {
    const std::uint64_t bits = CandidateBits(data + at);
    if (bits != 0 && JudgeBits(bits, at, judge)) return true;
  }
  if (at == size) return false;
  // The last block overlaps the one before; its bits below `at` are done.
  const std::size_t last = size - kBlock;
  return JudgeBits(CandidateBits(data + last) >> (at - last) << (at - last), last, judge);
}

bool HasAvx2() {
  static const bool has_avx2 = __builtin_cpu_supports("avx2") != 0;
  return has_avx2;
}

#endif  // KAVO_URL_SCAN_AVX2

// The strongest finding in `text`, stopping early once `stop_at` is reached.
Finding Scan(std::string_view text, Finding stop_at) {
  Judge judge(text, stop_at);
#ifdef KAVO_URL_SCAN_AVX2
  if (text.size() >= 66 && HasAvx2()) {
    ScanBlocks(text, judge);
    return judge.best();
  }
#endif
  ScanBytes(text, 0, text.size(), judge);
  return judge.best();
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
  return Scan(text, Finding::kDecoded) != Finding::kNone;
}

UrlSafetyStatus AnalyzeUrlTraversal(std::string_view text) {
  if (text.data() == nullptr && !text.empty()) {
    throw std::logic_error("AnalyzeUrlTraversal: null text with a non-zero length");
  }
  switch (Scan(text, Finding::kLiteral)) {
    case Finding::kLiteral:
      return UrlSafetyStatus::LiteralTraversal;
    case Finding::kDecoded:
      return UrlSafetyStatus::EvasiveTraversal;
    case Finding::kNone:
      break;
  }
  return UrlSafetyStatus::Safe;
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
