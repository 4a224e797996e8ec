#include "run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

#include "system_error_text.h"

RunLock::~RunLock() {
  // Closing the only descriptor of the open file lets the lock go.
  if (fd_ >= 0) ::close(fd_);
}

RunLock::RunLock(RunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

namespace {

// flock, retried when a signal interrupts it.
int Flock(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

LockOutcome AcquireRunLock(const std::filesystem::path& config_file,
                           const std::function<void()>& on_wait, RunLock* lock, std::string* err,
                           LockMode mode) {
  const int operation = mode == LockMode::kShared ? LOCK_SH : LOCK_EX;
  *lock = RunLock();
  RunLock opened;
  opened.fd_ = ::open(config_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened.fd_ < 0) {
    *err = config_file.string() + ": cannot open: " + SystemErrorText(errno);
    return LockOutcome::kNoFile;
  }
  if (Flock(opened.fd_, operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      *err = config_file.string() + ": cannot lock: " + SystemErrorText(errno);
      return LockOutcome::kNotLocking;
    }
    // Held by another run: say so once, then wait for it.
    on_wait();
    if (Flock(opened.fd_, operation) != 0) {
      *err = config_file.string() + ": cannot lock: " + SystemErrorText(errno);
      return LockOutcome::kNotLocking;
    }
  }
  *lock = std::move(opened);
  return LockOutcome::kLocked;
}
