#include "progress_display.h"

void DisplayProgressBar(std::uint64_t, std::uint64_t) {}  // TODO
void DisplayBuildStatus(BuildPhase, std::int32_t) {}      // TODO
