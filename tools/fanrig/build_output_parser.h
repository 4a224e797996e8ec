#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "progress_display.h"

// The build phase that a chunk of build output announces: Compiling when it
// contains "Building CXX object" anywhere (even if it also names a link),
// otherwise Linking when it contains "Linking CXX", otherwise none. The
// searches are plain and case-sensitive.
std::optional<BuildPhase> FindPhaseMarker(std::string_view chunk);

// The number written between the first "[" and the first "%" of `chunk`, read
// the way std::stoi reads it: leading white space, one optional sign, decimal
// digits, anything after them ignored. None when either character is missing,
// the "[" does not come before the "%", there is no digit, or the number does
// not fit a 32-bit signed integer. Any value in range is returned, not only
// 0 to 100.
std::optional<std::int32_t> ParseProgressPercentage(std::string_view chunk);

// The percentage of finished steps in a chunk that begins with "[N/M]", as a
// build tool that counts its steps prints them: N and M decimal digits only,
// 0 <= N <= M, M > 0, giving N * 100 / M rounded down (0 to 100). None for
// any other chunk, and for counts that do not fit 64 bits.
std::optional<std::int32_t> ParseStepCountPercentage(std::string_view chunk);

// The percentage a chunk shows: ParseProgressPercentage, or when that finds
// none, ParseStepCountPercentage.
std::optional<std::int32_t> ChunkPercentage(std::string_view chunk);

// What the live status line shows while a build runs, advanced chunk by chunk.
// It starts in Configuring with no percentage shown.
class BuildStatusTracker {
 public:
  // Reads one chunk of build output and calls `draw(BuildPhase, std::int32_t)`
  // for every change of the line: the new phase at 0 when the chunk's marker
  // changes the phase, then the chunk's percentage in the current phase when it
  // lies from 0 to 100 and differs from the last one drawn. A percentage whose
  // drawing throws is not taken as drawn, and the exception goes no further.
  template <typename Draw>
  void Observe(std::string_view chunk, Draw&& draw) {
    const std::optional<BuildPhase> marked = FindPhaseMarker(chunk);
    if (marked && *marked != phase_) {
      draw(*marked, 0);
      phase_ = *marked;
    }
    const std::optional<std::int32_t> percentage = ChunkPercentage(chunk);
    if (percentage && *percentage >= 0 && *percentage <= 100 && *percentage != shown_) {
      try {
        draw(phase_, *percentage);
        shown_ = *percentage;
      } catch (...) {
        // A percentage that cannot be drawn is skipped like one that cannot
        // be read; the build goes on.
      }
    }
  }

  BuildPhase phase() const { return phase_; }
  // The last percentage drawn, or -1 when none was.
  std::int32_t shown_percentage() const { return shown_; }

 private:
  BuildPhase phase_ = BuildPhase::Configuring;
  std::int32_t shown_ = -1;
};
