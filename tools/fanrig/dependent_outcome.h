#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "rebuild_runner.h"

// One step of a dependent as it went: "clear", "copy headers",
// "copy libraries" or "rebuild" (the names the dry run gives them), whether it
// succeeded, and how long it took.
struct StepOutcome {
  std::string step;
  bool succeeded = false;
  double seconds = 0;
};

// How one dependent's steps ended, with what the failure lines, the listing
// of changes and the report tell of it.
struct DependentOutcome {
  std::string name;
  std::filesystem::path project_dir;
  bool started = false;   // its steps began; false: a stop came first
  bool deployed = false;  // clear, headers and libraries all done
  bool deployment_failed = false;
  bool rebuilt = false;
  bool rebuild_failed = false;
  bool stopped = false;            // a stop signal cut it short: it counts for nothing
  bool rebuild_stopped = false;    // its rebuild was running when the stop came
  std::vector<StepOutcome> steps;  // in the order they ran
  std::string failed_step;         // the step that failed, or ""
  std::string reason;              // why it failed, one line
  RebuildEnd rebuild_end;          // how the rebuild's shell ended, when it ran
  // "A kavowsc/x.h", "M so/libx.so", "D kavowsc/old/", as the dry run writes
  // them; only when the run lists them (ChangeListing).
  std::vector<std::string> changes;
};
