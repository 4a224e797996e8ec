#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the command line asks fanrig to do.
enum class CommandLineAction {
  kRun,         // the distribution run (or its preview with --dry-run)
  kList,        // "--list": the configured dependents, one a line
  kHelp,        // "--help" or "-h"
  kVersion,     // "--version"
  kUsageError,  // anything not understood
};

// When colour sequences go to standard output ("--color=WHEN").
enum class ColorMode { kAlways, kAuto, kNever };

// The command line, decided.
struct CommandLine {
  CommandLineAction action = CommandLineAction::kRun;
  // The dependents to run, as given (a repeated name stays repeated); empty
  // for all of them.
  std::vector<std::string> names;
  bool dry_run = false;    // "-n", "--dry-run": say what a run would do, change nothing
  bool exit_code = false;  // "--exit-code": the status tells failure (and change) apart
  bool checksum = false;   // "-c", "--checksum": compare every file by content
  // "-f FILE", "--config FILE": the configuration to read in place of the
  // core's own; empty for the core's own.
  std::string config;
  // "--core DIR": the core root to take the headers, the libraries and (unless
  // `config` is given) the configuration from; empty for the built-in one.
  std::string core;
  // "-j N", "-jN", "--jobs N", "--jobs=N": how many dependents may go through
  // their steps at once. 1 is the run one dependent after another.
  int jobs = 1;
  bool verbose = false;  // "-v", "--verbose": what a real run changed, and how long it took
  // "--report FILE", "--report=FILE": where the JSON Lines report of the run
  // goes; empty for none.
  std::string report;
  // "--color=always|auto|never" ("--color" alone is always).
  ColorMode color = ColorMode::kAlways;
  bool no_progress = false;  // "--no-progress": no bar or phase frames
};

// Decides from the arguments after the program name, with getopt_long: short
// options combine ("-nc", "-nj2"), a short option's value may follow it in the
// same argument ("-j2", "-fFILE") and a long option's after "=" ("--jobs=2").
// Long options are written out in full: an abbreviation is refused like any
// unknown option, so that a new option never makes a script's spelling
// ambiguous; the nearest options are suggested. Options and names may be mixed;
// "--" ends the options, so that a name beginning with "-" or holding a "/" can
// be given. Before "--", an empty argument or one holding a "/" is refused: it
// is a path given by mistake more often than a name. The options that choose
// the core and the configuration and those that choose how output looks
// ("--color", "--no-progress") go with every action, the value options at most
// once and never with an empty value; beside them, "--help", "--version" and
// "--list" stand alone. The number of jobs is a whole number from 1 up; one
// too large for an int is taken as the largest, which runs every dependent at
// once. On kUsageError `err` says which argument was not understood, as one
// line without a newline.
//
// Not reentrant: getopt_long keeps its state in globals (reset on each call).
CommandLine ParseCommandLine(const std::vector<std::string_view>& arguments, std::string* err);

// The usage lines, each ending in a newline.
std::string UsageText();

// The help: what fanrig does, the paths in effect (`config_path` is the
// configuration file, the core's header tree and libraries lie below
// `core_root`), the configuration format in brief, the options, the exit
// statuses, the environment and the run lock. Ends with a newline.
std::string HelpText(std::string_view config_path, std::string_view core_root);

// "fanrig <version>\ncore root: <core_root>\n", followed by
// "configuration: <config_path>\n" when a configuration was chosen on the
// command line (`config_path` not empty).
std::string VersionText(std::string_view version, std::string_view core_root,
                        std::string_view config_path = {});
