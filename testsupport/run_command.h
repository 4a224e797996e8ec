#pragma once

#include <string>

namespace testsupport {

struct CommandResult {
  int exit_code = -1;  // -1 when the command did not exit normally
  std::string output;  // everything it wrote to standard output
};

// Runs `shell_command` with /bin/sh and collects its standard output.
// Standard error is not captured: add "2>&1" to the command to merge it.
CommandResult RunCommand(const std::string& shell_command);

}  // namespace testsupport
