#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "quick_check_record.h"

// What a run would do to one dependent, step by step, foreseen without
// changing anything: each step is walked as the run walks it, with every
// change it would make asked of the system as the effective user (the kind of
// file in each place, a read-only file system, the rights to read, write and
// remove), so that a step that would fail is named with the run's own reason,
// and what the run would have changed before that failure is listed.
struct StepPrediction {
  // One line per change, "A kavowsc/net/x.h", "M so/libx.so" or
  // "D so/.libx.so.fanrig-a1B2c3" ("D kavowsc/old/" for a directory that
  // would go with everything in it): headers first, each step's sorted by path.
  std::vector<std::string> changes;
  // Where the first failure would be: "clear", "copy headers",
  // "copy libraries" or "rebuild"; empty when every step would succeed.
  std::string failed_step;
  std::string reason;  // the run's reason for that failure
};

// The header step: mirroring the core's header tree into `header_dir` in
// place, as the run's own HeaderMirror decides it (the "clear" is its prune).
// A file is changed ("M") when the mirror writes it or sets its permission
// bits. A pair that `record` remembers as unchanged is not read.
void PredictHeaders(const std::filesystem::path& header_dir, const QuickCheckRecord& record,
                    StepPrediction* prediction);

// The library step: removing what killed runs left in `library_dir`, then
// copying each core library whose copy differs (as `record` helps decide).
void PredictLibraries(const std::filesystem::path& library_dir, const QuickCheckRecord& record,
                      StepPrediction* prediction);

// The rebuild: whether the script is there and bash may read it. (bash exits
// with status 126 when it cannot read the script.)
void PredictRebuild(const std::filesystem::path& project_dir, StepPrediction* prediction);
