#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

// A command run by /bin/sh -c, with its standard output on a pipe that this
// process reads. The shell keeps this process's standard error and environment
// (and its standard input, unless it leads a group of its own; see Start).
// Besides the pipe, the shell's end can be watched on its own (a process
// descriptor that becomes readable when the shell has exited), so that a
// reader is not held up by other processes that keep the pipe open.
class ShellProcess {
 public:
  ShellProcess() = default;
  // Closes the pipe and, if the shell was started and not yet waited for,
  // waits for it, so that no path leaves a zombie behind.
  ~ShellProcess();
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  // Starts `command`. False when the pipe or the shell could not be had; `err`
  // then names what failed with the system's reason. Given `group_mask`, the
  // shell leads a process group of its own (whose id is pid()), starts with
  // that signal mask and reads its standard input from /dev/null; otherwise it
  // shares this process's group, mask and standard input. Without
  // `lead_group`, `group_mask` is only the signal mask: the shell keeps this
  // process's group and standard input.
  bool Start(const std::string& command, std::string* err, const sigset_t* group_mask = nullptr,
             bool lead_group = true);

  // The shell's process id, or -1 before a start.
  pid_t pid() const { return pid_; }

  // Reads the shell's standard output until the shell has exited: each read
  // goes to `space(std::size_t capacity)`, which returns where up to
  // `capacity` bytes may be written, and `took(std::size_t count)` is told how
  // many arrived. Output still in the pipe when the shell exits is read
  // without waiting; whatever processes the shell left behind print after that
  // is not. When the pipe is closed before the shell exits, waits for the
  // exit. Read errors end the reading.
  template <typename Space, typename Took>
  void ReadUntilExit(Space&& space, Took&& took);

  // Waits for the shell and stores its wait status in `status`. False when it
  // cannot be waited for (it was never started, or it was reaped elsewhere);
  // `err` then holds the system's reason.
  bool Wait(int* status, std::string* err);

 private:
  enum class ReadResult { kData, kEnd, kWouldBlock };
  // One read of at most `capacity` bytes into `buffer`; `*count` is how many.
  ReadResult ReadSome(char* buffer, std::size_t capacity, std::size_t* count);
  // Blocks until the pipe has data or has no writer left, or the shell has
  // exited. Sets the flags for what is ready.
  void WaitForEvent(bool* pipe_ready, bool* shell_exited);
  void MakePipeNonBlocking();
  // Sleeps for one millisecond.
  static void PauseForOutput();
  // The bytes waiting in the pipe now; the pipe's capacity when unknown.
  std::size_t BytesInPipe();
  void ClosePipe();

  pid_t pid_ = -1;
  int pipe_fd_ = -1;         // read end of the shell's standard output
  int exit_fd_ = -1;         // process descriptor of the shell; -1 when unavailable
  bool gone_early_ = false;  // the shell had ended and was reaped elsewhere at once
  bool reaped_ = false;
};

template <typename Space, typename Took>
void ShellProcess::ReadUntilExit(Space&& space, Took&& took) {
  // Large reads: a pipe holds 64 KiB, and a build can print a lot quickly.
  constexpr std::size_t kReadBytes = std::size_t{256} * 1024;
  constexpr std::size_t kSmallRead = std::size_t{32} * 1024;
  bool pipe_open = pipe_fd_ >= 0;
  while (pipe_open) {
    bool pipe_ready = false;
    bool shell_exited = false;
    WaitForEvent(&pipe_ready, &shell_exited);
    if (shell_exited) {
      // Everything the shell and its finished commands wrote is in the pipe
      // now; take it without waiting for processes that still hold it open.
      // Only what is there now: a child that keeps printing must not keep
      // this reading going.
      MakePipeNonBlocking();
      std::size_t left = BytesInPipe();
      std::size_t count = 0;
      while (left > 0) {
        const std::size_t wanted = left < kReadBytes ? left : kReadBytes;
        if (ReadSome(space(wanted), wanted, &count) != ReadResult::kData) break;
        took(count);
        left -= count;
      }
      break;
    }
    if (!pipe_ready) continue;
    std::size_t count = 0;
    switch (ReadSome(space(kReadBytes), kReadBytes, &count)) {
      case ReadResult::kData:
        took(count);
        // A build that prints in small writes would otherwise wake this
        // reader for each of them; a moment's pause lets its output gather
        // (the pipe holds far more than a fast build prints meanwhile).
        if (count < kSmallRead) PauseForOutput();
        break;
      case ReadResult::kEnd:
        pipe_open = false;
        break;
      case ReadResult::kWouldBlock:
        break;
    }
  }
  ClosePipe();
}
