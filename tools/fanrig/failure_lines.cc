#include "failure_lines.h"

#include <string.h>

#include <string_view>

#include "quoted_name.h"

namespace {

// `names` as a list ("a, b, c") after "; <label>: ", or "" when empty.
std::string Part(std::string_view label, const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string part = "; " + std::string(label) + ": ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) part += ", ";
    part += names[i];
  }
  return part;
}

// From "<script>: exited with status 2", the part after the script's path
// (which may itself hold ": "); `reason` itself when it has no such part.
std::string HowTheScriptEnded(const std::string& reason) {
  std::size_t cut = std::string::npos;
  for (const std::string_view end :
       {": exited with status ", ": killed by signal ", ": ended with wait status "}) {
    const std::size_t at = reason.rfind(end);
    if (at != std::string::npos && (cut == std::string::npos || at > cut)) cut = at;
  }
  return cut == std::string::npos ? reason : reason.substr(cut + 2);
}

}  // namespace

std::vector<std::string> FailureLines(const std::vector<DependentOutcome>& outcomes) {
  std::vector<std::string> lines;
  for (const DependentOutcome& outcome : outcomes) {
    if (outcome.stopped || outcome.failed_step.empty()) continue;
    std::string reason = outcome.reason;
    // How the script ended needs no script path: the name and step tell it.
    const RebuildEnd& end = outcome.rebuild_end;
    if (outcome.failed_step == "rebuild" && (end.exit_status >= 0 || end.signal != 0)) {
      reason = HowTheScriptEnded(reason);
    }
    lines.push_back(QuotedName(outcome.name) + ": " + outcome.failed_step + " failed: " + reason);
  }
  return lines;
}

std::string InterruptionLine(const std::vector<DependentOutcome>& outcomes, int signal) {
  std::vector<std::string> rebuild_stopped;
  std::vector<std::string> not_rebuilt;
  std::vector<std::string> not_handled;
  for (const DependentOutcome& outcome : outcomes) {
    if (!outcome.started) {
      not_handled.push_back(QuotedName(outcome.name));
    } else if (outcome.rebuild_stopped) {
      rebuild_stopped.push_back(QuotedName(outcome.name));
    } else if (outcome.stopped) {
      not_rebuilt.push_back(QuotedName(outcome.name));
    }
  }
  const char* abbreviation = sigabbrev_np(signal);
  std::string line =
      "interrupted by " + (abbreviation != nullptr ? "SIG" + std::string(abbreviation)
                                                   : "signal " + std::to_string(signal));
  std::string parts = Part("rebuild stopped", rebuild_stopped) + Part("not rebuilt", not_rebuilt) +
                      Part("not handled", not_handled);
  if (parts.empty()) parts = "; every dependent was handled";
  return line + ": " + parts.substr(2);
}
