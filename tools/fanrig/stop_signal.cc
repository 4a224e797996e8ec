#include "stop_signal.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

// A group that has not ended this long after the stop signal is killed.
constexpr std::chrono::seconds kGraceTime{5};

std::atomic<int> stop_signal = 0;
std::atomic<bool> watching = false;

struct Groups {
  std::mutex mutex;
  std::vector<pid_t> running;  // what kill() takes: -group, or a lone process's id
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

// The parent of every process, read from /proc/<pid>/stat ("pid (name) state
// ppid ..."; the name may hold spaces and parentheses).
std::multimap<pid_t, pid_t> ChildrenByParent() {
  std::multimap<pid_t, pid_t> children;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry->path() / "stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (fields >> state >> parent) children.emplace(parent, std::stoi(name));
  }
  return children;
}

// Sends `signal` to `root` and every process below it: a rebuild that shares
// fanrig's process group has no group of its own to signal.
void SignalTree(pid_t root, int signal) {
  const std::multimap<pid_t, pid_t> children = ChildrenByParent();
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto child = first; child != last; ++child) tree.push_back(child->second);
  }
  // The ids were all taken before any process ends and its children move.
  for (const pid_t pid : tree) kill(pid, signal);
}

// Sends `signal` to every running rebuild: its process group, or its shell
// and what runs below it.
void SignalGroups(int signal) {
  Groups& groups = RunningGroups();
  const std::lock_guard lock(groups.mutex);
  for (const pid_t target : groups.running) {
    if (target < 0) {
      kill(target, signal);
    } else {
      SignalTree(target, signal);
    }
  }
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
  watching = true;
}

StopSignalWatcher::~StopSignalWatcher() {
  watching = false;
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

bool StopSignalsWatched() { return watching; }

const sigset_t& ChildSignalMask() { return RunningGroups().child_mask; }

namespace {

void Adopt(pid_t target) {
  Groups& groups = RunningGroups();
  const std::lock_guard lock(groups.mutex);
  groups.running.push_back(target);
  const int signal = stop_signal;
  if (signal != 0 && target < 0) kill(target, signal);
  if (signal != 0 && target > 0) SignalTree(target, signal);
}

void Release(pid_t target) {
  Groups& groups = RunningGroups();
  const std::lock_guard lock(groups.mutex);
  groups.running.erase(std::remove(groups.running.begin(), groups.running.end(), target),
                       groups.running.end());
}

}  // namespace

void AdoptProcessGroup(pid_t group) { Adopt(-group); }

void ReleaseProcessGroup(pid_t group) { Release(-group); }

void AdoptProcess(pid_t pid) { Adopt(pid); }

void ReleaseProcess(pid_t pid) { Release(pid); }
