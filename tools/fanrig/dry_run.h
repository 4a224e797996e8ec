#pragma once

#include <string>

#include "config_reader.h"

// What a preview found, dependent by dependent. Every dependent is counted
// once: as failing when a step could be seen to fail, otherwise as changing
// when anything would be written, otherwise as up to date.
struct PreviewTotals {
  int changing = 0;
  int up_to_date = 0;
  int failing = 0;
};

// Says, for each of `targets` (not empty) in name order, what a run would do,
// reading only: one line per header that the mirror would add ("A kavowsc/…"),
// write over with other content or other permission bits ("M kavowsc/…") or
// not bring back ("D kavowsc/…"), one per library it would copy ("A so/…",
// "M so/…") and one per temporary file of a killed run it would remove from
// so/ ("D so/…"), and whether the rebuild script would run. Each step is
// checked as the effective user (see step_prediction.h): one that would fail
// is named with the reason the run gives, after the changes the run would make
// before it. A dependent whose project directory an earlier one shares shows
// only what that one would leave undone. Names and paths are shown as
// QuotedName() shows them. A closing line counts the dependents. Runs no
// script, writes nothing.
PreviewTotals PreviewDistribution(const TargetMap& targets);

// One line of a dependent's changes as the preview shows it ("A kavowsc/x.h"
// with its letter coloured and the path shown by QuotedName()), for a run
// that lists what it changed.
void PrintChangeLine(const std::string& change);
