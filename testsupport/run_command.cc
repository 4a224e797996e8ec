#include "testsupport/run_command.h"

#include <stdio.h>
#include <sys/wait.h>

namespace testsupport {

CommandResult RunCommand(const std::string& shell_command) {
  CommandResult result;
  // Running a shell command line is the point: the text comes from the test.
  FILE* pipe = popen(shell_command.c_str(), "r");  // NOLINT(cert-env33-c)
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace testsupport
