#pragma once

#include <string>
#include <vector>

#include "dependent_outcome.h"

// The lines that name, after a run, each dependent that failed: its name, the
// step and the reason ("delta: rebuild failed: exited with status 2"), in run
// order; none when every handled dependent succeeded. The reason for a
// rebuild whose script ran and ended badly leaves out the script's path,
// which the dependent's name already tells.
std::vector<std::string> FailureLines(const std::vector<DependentOutcome>& outcomes);

// The one line that says what a stop signal `signal` cut short: the
// dependents whose rebuild it stopped, those it stopped before their rebuild,
// and those never handled ("interrupted by SIGINT: rebuild stopped: a; not
// rebuilt: b; not handled: c, d"), each part only when it names any.
std::string InterruptionLine(const std::vector<DependentOutcome>& outcomes, int signal);
