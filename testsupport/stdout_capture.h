#pragma once

#include <string>

namespace testsupport {

// Redirects file descriptor 1 (and so both std::cout and C stdio's stdout) into
// a temporary file from construction until Finish(), which returns every byte
// written meanwhile. The destructor restores standard output if Finish() was not
// called.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Restores standard output and returns what was captured.
  std::string Finish();

 private:
  int saved_fd_ = -1;
  int capture_fd_ = -1;
};

}  // namespace testsupport
