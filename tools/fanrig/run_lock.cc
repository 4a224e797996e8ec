#include "run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "quoted_name.h"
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

// How often a wait that can be given up tries the lock again.
constexpr useconds_t kRetryMicroseconds = 50'000;

// Locks the open `opened` (its name `name` for the reasons) and moves it into
// `*lock`. With `stopping`, waits by trying again and again, giving up once it
// is true; without, blocks.
LockOutcome Lock(RunLock&& opened, int fd, const std::string& name,
                 const std::function<void()>& on_wait, const std::function<bool()>& stopping,
                 RunLock* lock, std::string* err, LockMode mode) {
  const int operation = mode == LockMode::kShared ? LOCK_SH : LOCK_EX;
  if (Flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      *err = name + ": cannot lock: " + SystemErrorText(errno);
      return LockOutcome::kNotLocking;
    }
    // Held by another run: say so once, then wait for it.
    on_wait();
    for (;;) {
      if (!stopping) {
        if (Flock(fd, operation) == 0) break;
      } else if (Flock(fd, operation | LOCK_NB) == 0) {
        break;
      } else if (errno == EWOULDBLOCK) {
        if (stopping()) {
          *err = name + ": not locked: the run is stopping";
          return LockOutcome::kNotLocking;
        }
        ::usleep(kRetryMicroseconds);
        continue;
      }
      *err = name + ": cannot lock: " + SystemErrorText(errno);
      return LockOutcome::kNotLocking;
    }
  }
  *lock = std::move(opened);
  return LockOutcome::kLocked;
}

}  // namespace

LockOutcome AcquireProjectLock(const ProjectIdentity& project, const std::function<void()>& on_wait,
                               const std::function<bool()>& stopping, RunLock* lock,
                               std::string* err, LockMode mode) {
  *lock = RunLock();
  const std::string name = QuotedName(project.directory.native());
  RunLock opened;
  opened.fd_ = ::open(project.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened.fd_ < 0) {
    *err = name + ": cannot open: " + SystemErrorText(errno);
    return LockOutcome::kNoFile;
  }
  struct stat status {};
  if (::fstat(opened.fd_, &status) != 0 || status.st_dev != project.device ||
      status.st_ino != project.inode) {
    *err = name + ": another directory took the project's place during the run";
    return LockOutcome::kNoFile;
  }
  const int fd = opened.fd_;
  return Lock(std::move(opened), fd, name, on_wait, stopping, lock, err, mode);
}
