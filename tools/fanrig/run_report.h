#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dependent_outcome.h"

// The report of a run for machines (--report FILE): JSON Lines, one object
// per dependent in run order, then one summary object. docs/REPORT.md gives
// the members; every object carries "version" (kReportVersion), which grows
// when a member changes its meaning, not when one is added.
inline constexpr int kReportVersion = 1;

// The end of the run as the summary object tells it.
struct ReportSummary {
  int deployments_succeeded = 0;
  int deployments_failed = 0;
  int rebuilds_succeeded = 0;
  int rebuilds_failed = 0;
  int signal = 0;       // the stop signal that ended the run, or 0
  int exit_status = 0;  // the status fanrig ends with (128 + signal for a stop)
};

// The report's text: one line per dependent of `outcomes`, then the summary.
std::string ReportText(const std::vector<DependentOutcome>& outcomes, const ReportSummary& summary);

// Writes `text` to `file` by way of a temporary file beside it that is then
// renamed over it (".<name>.fanrig-XXXXXX"), so that `file` is only ever absent, the old report or
// the whole new one. The new file's permission bits are 0666 less the umask. False, with the reason
// in `err` ("<file>: cannot write: <reason>"), when it cannot be written; no temporary is left
// behind.
bool WriteReportFile(const std::filesystem::path& file, const std::string& text, std::string* err);
