#include "shell_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "system_error_text.h"

extern char** environ;

namespace {

constexpr int kPipeBytes = 1024 * 1024;

// Owns a posix_spawn file-actions object for one start.
class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

// Owns a posix_spawn attributes object for one start.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  // A process group of its own and `mask` as the signal mask; an error number
  // when they cannot be set.
  int LeadGroup(const sigset_t& mask) {
    if (!ok_) return ENOMEM;
    int error =
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    if (error == 0) error = posix_spawnattr_setpgroup(&attributes_, 0);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes_, &mask);
    return error;
  }
  // `mask` as the signal mask, in this process's group.
  int SetMask(const sigset_t& mask) {
    if (!ok_) return ENOMEM;
    int error = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes_, &mask);
    return error;
  }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

}  // namespace

ShellProcess::~ShellProcess() {
  ClosePipe();
  if (pid_ > 0 && !reaped_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
    }
  }
  if (exit_fd_ >= 0) close(exit_fd_);
}

bool ShellProcess::Start(const std::string& command, std::string* err, const sigset_t* group_mask,
                         bool lead_group) {
  int fds[2];
  // Close-on-exec: the shell gets only its copy of the write end as its
  // standard output, never the read end.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *err = "cannot create a pipe for the shell: " + SystemErrorText(errno);
    return false;
  }
  pipe_fd_ = fds[0];
  const int write_fd = fds[1];
  // A larger pipe lets a build that prints fast write on with fewer switches
  // between it and this reader; if the system refuses, the default serves.
  fcntl(pipe_fd_, F_SETPIPE_SZ, kPipeBytes);

  SpawnActions actions;
  SpawnAttributes attributes;
  int error = actions.ok() ? 0 : ENOMEM;
  if (error == 0) error = posix_spawn_file_actions_adddup2(actions.get(), write_fd, STDOUT_FILENO);
  if (error == 0 && group_mask != nullptr && !lead_group) error = attributes.SetMask(*group_mask);
  if (error == 0 && group_mask != nullptr && lead_group) {
    error = attributes.LeadGroup(*group_mask);
    // Outside the terminal's foreground group a read of the terminal would
    // stop the shell for good: it reads nothing instead.
    if (error == 0) {
      error =
          posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
  }
  if (error == 0) {
    const char* const argv[] = {"sh", "-c", command.c_str(), nullptr};
    error = posix_spawn(&pid_, "/bin/sh", actions.get(),
                        group_mask != nullptr ? attributes.get() : nullptr,
                        const_cast<char* const*>(argv), environ);
  }
  close(write_fd);
  if (error != 0) {
    pid_ = -1;
    ClosePipe();
    *err = "/bin/sh: cannot start: " + SystemErrorText(error);
    return false;
  }
  // Without a process descriptor (the shell already reaped elsewhere, or an
  // old kernel) the pipe alone tells when the output ends.
  // Called through syscall(): this C library's declaration lacks C linkage.
  exit_fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0u));
  gone_early_ = exit_fd_ < 0 && errno == ESRCH;
  return true;
}

ShellProcess::ReadResult ShellProcess::ReadSome(char* buffer, std::size_t capacity,
                                                std::size_t* count) {
  for (;;) {
    const ssize_t n = read(pipe_fd_, buffer, capacity);
    if (n > 0) {
      *count = static_cast<std::size_t>(n);
      return ReadResult::kData;
    }
    if (n == 0) return ReadResult::kEnd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::kWouldBlock;
    return ReadResult::kEnd;
  }
}

void ShellProcess::WaitForEvent(bool* pipe_ready, bool* shell_exited) {
  if (gone_early_) {
    *shell_exited = true;
    return;
  }
  pollfd fds[2] = {{pipe_fd_, POLLIN, 0}, {exit_fd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) >= 0) break;
    if (errno == EINTR) continue;
    // poll itself failed: fall back to blocking reads of the pipe.
    *pipe_ready = true;
    return;
  }
  *pipe_ready = fds[0].revents != 0;
  *shell_exited = fds[1].revents != 0;
}

void ShellProcess::PauseForOutput() {
  const timespec pause = {0, long{1000} * 1000};
  nanosleep(&pause, nullptr);
}

void ShellProcess::MakePipeNonBlocking() {
  const int flags = fcntl(pipe_fd_, F_GETFL);
  if (flags != -1) fcntl(pipe_fd_, F_SETFL, flags | O_NONBLOCK);
}

std::size_t ShellProcess::BytesInPipe() {
  int bytes = 0;
  if (ioctl(pipe_fd_, FIONREAD, &bytes) == 0 && bytes >= 0) return static_cast<std::size_t>(bytes);
  const int capacity = fcntl(pipe_fd_, F_GETPIPE_SZ);
  return capacity > 0 ? static_cast<std::size_t>(capacity) : std::size_t{64} * 1024;
}

void ShellProcess::ClosePipe() {
  if (pipe_fd_ >= 0) close(pipe_fd_);
  pipe_fd_ = -1;
}

bool ShellProcess::Wait(int* status, std::string* err) {
  if (pid_ <= 0 || reaped_) {
    *err = SystemErrorText(ECHILD);
    return false;
  }
  for (;;) {
    if (waitpid(pid_, status, 0) == pid_) {
      reaped_ = true;
      return true;
    }
    if (errno != EINTR) break;
  }
  // The shell is gone: nothing is left to wait for later.
  reaped_ = true;
  *err = SystemErrorText(errno);
  return false;
}
