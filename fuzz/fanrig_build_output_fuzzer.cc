// The reading of a build's output: any bytes, cut into chunks at each newline,
// go through the status tracker. For every chunk the phase marker and the
// percentage (a number before a "%", else a leading "[N/M]" step count) must
// agree with a plain reading written here, the lines drawn
// must be exactly those that reading calls for, and no percentage outside 0 to
// 100 may ever be drawn.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "build_output_parser.h"
#include "fuzz_check.h"

namespace {

// The marker as a plain search of the chunk's bytes.
std::optional<BuildPhase> ReferenceMarker(const std::string& chunk) {
  if (chunk.find("Building CXX object") != std::string::npos) return BuildPhase::Compiling;
  if (chunk.find("Linking CXX") != std::string::npos) return BuildPhase::Linking;
  return std::nullopt;
}

// The text between the first "[" and the first "%" read by std::stoi.
std::optional<std::int32_t> ReferencePercentage(const std::string& chunk) {
  const std::size_t open = chunk.find('[');
  const std::size_t percent = chunk.find('%');
  if (open == std::string::npos || percent == std::string::npos || open > percent) {
    return std::nullopt;
  }
  try {
    return std::stoi(chunk.substr(open + 1, percent - open - 1));
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

// "[N/M]" at the very start, N and M decimal digits only, 0 <= N <= M,
// M > 0, both within 64 bits: N * 100 / M.
std::optional<std::int32_t> ReferenceStepCount(const std::string& chunk) {
  const std::size_t slash = chunk.find('/');
  const std::size_t close = chunk.find(']');
  if (chunk.empty() || chunk[0] != '[' || slash == std::string::npos ||
      close == std::string::npos || slash > close) {
    return std::nullopt;
  }
  const std::string done = chunk.substr(1, slash - 1);
  const std::string total = chunk.substr(slash + 1, close - slash - 1);
  for (const std::string& count : {done, total}) {
    if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
  }
  unsigned long long n = 0;
  unsigned long long m = 0;
  try {
    n = std::stoull(done);
    m = std::stoull(total);
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
  if (m == 0 || n > m) return std::nullopt;
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::int32_t>(static_cast<Wide>(n) * 100 / m);
}

using Draws = std::vector<std::pair<BuildPhase, std::int32_t>>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string output(reinterpret_cast<const char*>(data), size);
  BuildStatusTracker tracker;
  BuildPhase phase = BuildPhase::Configuring;
  std::int32_t shown = -1;
  for (std::size_t start = 0; start < output.size();) {
    const std::size_t newline = output.find('\n', start);
    const std::size_t end = newline == std::string::npos ? output.size() : newline + 1;
    const std::string chunk = output.substr(start, end - start);
    start = end;

    const std::optional<BuildPhase> marker = ReferenceMarker(chunk);
    const std::optional<std::int32_t> written = ReferencePercentage(chunk);
    const std::optional<std::int32_t> steps = ReferenceStepCount(chunk);
    const std::optional<std::int32_t> percentage = written ? written : steps;
    KAVO_FUZZ_CHECK(FindPhaseMarker(chunk) == marker);
    KAVO_FUZZ_CHECK(ParseProgressPercentage(chunk) == written);
    KAVO_FUZZ_CHECK(ParseStepCountPercentage(chunk) == steps);

    Draws expected;
    if (marker && *marker != phase) {
      phase = *marker;
      expected.emplace_back(phase, 0);
    }
    if (percentage && *percentage >= 0 && *percentage <= 100 && *percentage != shown) {
      shown = *percentage;
      expected.emplace_back(phase, shown);
    }
    Draws drawn;
    tracker.Observe(chunk, [&drawn](BuildPhase p, std::int32_t value) {
      KAVO_FUZZ_CHECK(value >= 0 && value <= 100);
      drawn.emplace_back(p, value);
    });
    KAVO_FUZZ_CHECK(drawn == expected);
    KAVO_FUZZ_CHECK(tracker.phase() == phase);
    KAVO_FUZZ_CHECK(tracker.shown_percentage() == shown);
  }
  return 0;
}
