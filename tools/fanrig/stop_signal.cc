#include "stop_signal.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// A group that has not ended this long after the stop signal is killed.
constexpr std::chrono::seconds kGraceTime{5};

std::atomic<int> stop_signal = 0;

struct Groups {
  std::mutex mutex;
  std::vector<pid_t> running;
  sigset_t child_mask;
};

Groups& RunningGroups() {
  static Groups groups;
  return groups;
}

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Sends `signal` to every running rebuild's process group.
void SignalGroups(int signal) {
  Groups& groups = RunningGroups();
  const std::lock_guard lock(groups.mutex);
  for (const pid_t group : groups.running) kill(-group, signal);
}

}  // namespace

StopSignalWatcher::StopSignalWatcher() {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_);
  {
    Groups& groups = RunningGroups();
    const std::lock_guard lock(groups.mutex);
    groups.child_mask = previous_mask_;
  }
  thread_ = std::thread([this] { Watch(done_); });
}

StopSignalWatcher::~StopSignalWatcher() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void StopSignalWatcher::Watch(const std::atomic<bool>& done) {
  const sigset_t signals = StopSignals();
  std::chrono::steady_clock::time_point stopped_at;
  bool killed = false;
  while (!done) {
    // Woken now and then to see whether the run has ended.
    const timespec wait = {0, long{100} * 1000 * 1000};
    const int received = sigtimedwait(&signals, nullptr, &wait);
    if (received > 0) {
      int expected = 0;
      if (stop_signal.compare_exchange_strong(expected, received)) {
        stopped_at = std::chrono::steady_clock::now();
      }
      // The rebuilds get the signal that a terminal would have sent them.
      SignalGroups(received);
    } else if (stop_signal != 0 && !killed &&
               std::chrono::steady_clock::now() - stopped_at > kGraceTime) {
      // A rebuild that ignores the signal must not keep the run alive.
      SignalGroups(SIGKILL);
      killed = true;
    }
  }
}

int StopSignalWatcher::signal() const { return stop_signal; }

void StopSignalWatcher::EndBySignal() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
  const int signal = stop_signal;
  std::fflush(stdout);
  ::signal(signal, SIG_DFL);
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  raise(signal);
  // Only a signal that is ignored by default can come back here.
  std::_Exit(128 + signal);
}

bool StopRequested() { return stop_signal != 0; }

const sigset_t& ChildSignalMask() { return RunningGroups().child_mask; }

void AdoptProcessGroup(pid_t group) {
  Groups& groups = RunningGroups();
  const std::lock_guard lock(groups.mutex);
  groups.running.push_back(group);
  const int signal = stop_signal;
  if (signal != 0) kill(-group, signal);
}

void ReleaseProcessGroup(pid_t group) {
  Groups& groups = RunningGroups();
  const std::lock_guard lock(groups.mutex);
  groups.running.erase(std::remove(groups.running.begin(), groups.running.end(), group),
                       groups.running.end());
}
