#pragma once

// One whole distribution run: reads the configuration, mirrors the headers,
// synchronises the shared libraries and rebuilds every target in name order,
// and prints the summary. Everything goes to standard output. Returns the exit
// status of fanrig, which is always 0.
int RunDistribution();
