/*
 * Tests FailureLines and InterruptionLine on hand-built outcomes: an outcome with an empty failed
 * step counts as a success, and the rebuild reasons carry script paths that must be trimmed.
 */
#include "failure_lines.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

namespace {

// A started outcome; an empty `step` leaves it a success.
DependentOutcome Outcome(const std::string& name, const std::string& step,
                         const std::string& reason) {
  DependentOutcome outcome;
  outcome.name = name;
  outcome.project_dir = "/p/" + name;
  outcome.started = true;
  outcome.failed_step = step;
  outcome.reason = reason;
  return outcome;
}

TEST(FailureLinesTest, NamesEachFailedDependentWithItsStepAndReason) {
  // The script's path as the rebuild named it, which may differ from the
  // configured one and hold ": " itself.
  DependentOutcome delta =
      Outcome("delta", "rebuild", "/real/a: b/build/rebuild.sh: exited with status 2");
  // A non-negative exit status is what lets FailureLines cut the script path; rfind takes the last
  // ": exited with status ", so the ": " inside the path does not cut it short.
  delta.rebuild_end.exit_status = 2;
  DependentOutcome killed =
      Outcome("killed", "rebuild",
              "/p/k/build/rebuild.sh: exited with status 137 (the script was killed by SIGKILL)");
  killed.rebuild_end.exit_status = 137;
  std::vector<DependentOutcome> outcomes = {
      Outcome("alpha", "", ""),
      delta,
      killed,
      Outcome("echo", "rebuild", "/p/echo/build: no rebuild.sh"),
      Outcome("gamma", "copy headers", "/p/gamma/kavowsc/x.h: cannot write: No space left"),
      Outcome("line\nbreak", "clear", "/p/x: not emptied"),
  };
  // The reason holds "killed by SIGKILL" but not ": killed by signal ", so the cut still falls at
  // ": exited with status ".
  const std::string killed_line =
      "killed: rebuild failed: exited with status 137 (the script was killed by SIGKILL)";
  const std::string gamma_line =
      "gamma: copy headers failed: /p/gamma/kavowsc/x.h: cannot write: No space left";
  EXPECT_EQ(
      FailureLines(outcomes),
      (std::vector<std::string>{"delta: rebuild failed: exited with status 2", killed_line,
                                "echo: rebuild failed: /p/echo/build: no rebuild.sh", gamma_line,
                                "\"line\\nbreak\": clear failed: /p/x: not emptied"}));
  // A list of successes alone gives no lines.
  EXPECT_EQ(FailureLines({Outcome("alpha", "", "")}), std::vector<std::string>{});
}

// "a" started and was not stopped, so it appears in no part; "d" and "e" were never started and
// fall under "not handled", in input order.
TEST(FailureLinesTest, TheInterruptionLineNamesWhatWasCutShort) {
  DependentOutcome done = Outcome("a", "", "");
  DependentOutcome building = Outcome("b", "", "");
  building.stopped = building.rebuild_stopped = true;
  DependentOutcome deployed = Outcome("c", "", "");
  deployed.stopped = true;
  DependentOutcome never;
  never.name = "d";
  DependentOutcome never_too;
  never_too.name = "e";
  EXPECT_EQ(InterruptionLine({done, building, deployed, never, never_too}, SIGINT),
            "interrupted by SIGINT: rebuild stopped: b; not rebuilt: c; not handled: d, e");
  EXPECT_EQ(InterruptionLine({done, building}, SIGTERM),
            "interrupted by SIGTERM: rebuild stopped: b");
  // With every part empty, the fixed text stands in for the parts.
  EXPECT_EQ(InterruptionLine({done}, SIGINT), "interrupted by SIGINT: every dependent was handled");
}

}  // namespace
