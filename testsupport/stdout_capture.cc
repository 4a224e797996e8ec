/*
 * Captures file descriptor 1 into an unlinked temporary file: the constructor saves the original
 * descriptor and puts the file in its place, and Finish puts the original back and reads the file
 * from its start.
 */
#include "testsupport/stdout_capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>

namespace testsupport {

StdoutCapture::StdoutCapture() {
  // Flushing both streams first keeps output buffered before the capture out of the file.
  std::cout.flush();
  fflush(stdout);
  char name[] = "/tmp/kavo-stdout-XXXXXX";
  capture_fd_ = mkstemp(name);
  if (capture_fd_ < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  saved_fd_ = dup(STDOUT_FILENO);
  dup2(capture_fd_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
  if (saved_fd_ >= 0) Finish();
}

std::string StdoutCapture::Finish() {
  std::cout.flush();
  fflush(stdout);
  dup2(saved_fd_, STDOUT_FILENO);
  close(saved_fd_);
  saved_fd_ = -1;
  std::string captured;
  lseek(capture_fd_, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(capture_fd_, buffer, sizeof buffer)) > 0) captured.append(buffer, n);
  close(capture_fd_);
  capture_fd_ = -1;
  return captured;
}

}  // namespace testsupport
