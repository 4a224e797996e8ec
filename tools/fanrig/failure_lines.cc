#include "failure_lines.h"

#include <string.h>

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

}  // namespace

std::vector<std::string> FailureLines(const std::vector<DependentOutcome>& outcomes) {
  std::vector<std::string> lines;
  for (const DependentOutcome& outcome : outcomes) {
    if (outcome.stopped || outcome.failed_step.empty()) continue;
    std::string reason = outcome.reason;
    // How the script ended needs no script path: the name and step tell it.
    const RebuildEnd& end = outcome.rebuild_end;
    if (outcome.failed_step == "rebuild" && (end.exit_status >= 0 || end.signal != 0)) {
      const std::string script = (outcome.project_dir / "build" / "rebuild.sh").string() + ": ";
      if (reason.starts_with(script)) reason.erase(0, script.size());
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
