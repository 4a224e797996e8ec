#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the command line asks fanrig to do.
enum class CommandLineAction {
  kRun,         // no argument: the distribution run
  kHelp,        // "--help" or "-h"
  kVersion,     // "--version"
  kUsageError,  // anything else, or more than one argument
};

// Decides from the arguments after the program name. On kUsageError `err` says
// which argument was not understood, as one line without a newline.
CommandLineAction ParseCommandLine(const std::vector<std::string_view>& arguments,
                                   std::string* err);

// "usage: fanrig [--help | --version]\n".
std::string UsageText();

// The help: what fanrig does, its three built-in paths below `core_root` as
// compiled in (`config_path` is the configuration file), the configuration
// format in brief, the options, NO_COLOR and the run lock. Ends with a newline.
std::string HelpText(std::string_view config_path, std::string_view core_root);

// "fanrig <version>\ncore root: <core_root>\n".
std::string VersionText(std::string_view version, std::string_view core_root);
