#pragma once

#include "command_line.h"
#include "distribution_run.h"

// Sets what the console shows as the command line asks (--color,
// --no-progress). Called once, before anything is shown.
void ApplyOutputOptions(const CommandLine& command);

// What a real run is asked for beyond today's standard output: the changes
// and durations of -v, the --report file, and the exit status that
// --exit-code gives the report.
RunExtras RunExtrasOf(const CommandLine& command);
