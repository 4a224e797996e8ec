#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <thread>

// Stopping a run. When several dependents are handled at once, each rebuild
// runs in a process group of its own (so that a signal from the terminal
// reaches fanrig alone), and SIGINT or SIGTERM ends every one of those groups.
// One after another, the rebuild shares fanrig's group and standard input, as
// a build run by hand does: Ctrl-C reaches it from the terminal, and a signal
// sent to fanrig alone is handed to its shell and every process below it. Either way fanrig lets
// the steps in hand finish (no temporary file is left behind), starts nothing new, says what was
// stopped and ends itself by the same signal.

// Watches for SIGINT and SIGTERM while it lives. Made on the main thread
// before any other thread starts: it blocks both signals there, so that every
// thread started later has them blocked and only the watcher takes them.
class StopSignalWatcher {
 public:
  StopSignalWatcher();
  // Stops watching and unblocks the signals (none came, or EndBySignal was
  // not called).
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

  // The signal that asked the run to stop, or 0.
  int signal() const;

  // Ends the process by the signal that stopped the run, as if it had not
  // been caught: a shell then sees the usual status (130 for SIGINT).
  [[noreturn]] void EndBySignal();

 private:
  void Watch(const std::atomic<bool>& done);

  sigset_t previous_mask_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// Whether a stop signal has come.
bool StopRequested();

// Whether a StopSignalWatcher lives: a rebuild's shell then starts with
// ChildSignalMask() and is adopted.
bool StopSignalsWatched();

// The signal mask a rebuild's shell starts with: the one fanrig had before
// the watcher blocked the stop signals.
const sigset_t& ChildSignalMask();

// Counts the process group `group` among the running rebuilds, to be ended
// on a stop; when the stop has already come, ends it at once.
void AdoptProcessGroup(pid_t group);

// Forgets `group` (its leader has exited and is about to be reaped).
void ReleaseProcessGroup(pid_t group);

// As AdoptProcessGroup and ReleaseProcessGroup for a rebuild's shell that
// shares fanrig's process group: that process and its descendants (as
// /proc shows them at the moment of the signal) are signalled.
void AdoptProcess(pid_t pid);
void ReleaseProcess(pid_t pid);
