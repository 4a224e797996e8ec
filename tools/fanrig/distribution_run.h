#pragma once

#include "config_reader.h"

// Reads the configuration `config_file`, its slips into `warnings`. When it
// gives no targets, prints the red "Config Decode Failed" line, with the reason
// on standard error, and returns the empty map.
TargetMap ReadTargets(const std::filesystem::path& config_file,
                      std::vector<ConfigWarning>* warnings);

// One whole distribution run over `targets` (not empty): mirrors the headers,
// synchronises the shared libraries and rebuilds every target in name order,
// and prints the summary. Everything goes to standard output, the reasons for
// failures to standard error. True when every step of every target succeeded.
//
// With `jobs` above 1, up to that many targets go through their steps at once
// (never two with the same project directory); standard output still holds
// each target's part whole and in name order, without the status lines drawn
// in place, and the reasons on standard error name their target ("fanrig:
// <name>: <reason>"). SIGINT or SIGTERM then ends every running rebuild's
// process group, and fanrig ends by that signal once the steps in hand are done.
//
// After the summary, each dependent that failed is named on standard error
// with its step and reason. A stop signal (SIGINT, SIGTERM) ends the run
// after the steps in hand with one line on standard error naming what it cut
// short, and fanrig ends by that signal.
//
// `extras` asks for more: the changes each dependent's steps made and the
// rebuild's duration under its part of standard output, and the report of
// the run (written also when the run is stopped; see run_report.h). False
// also when the report cannot be written.
struct RunExtras {
  bool list_changes = false;
  std::filesystem::path report;  // empty: none
  bool exit_code = false;        // the run ends with status 1 when not clean (for the report)
};
bool RunDistribution(const TargetMap& targets, int jobs = 1, const RunExtras& extras = {});
