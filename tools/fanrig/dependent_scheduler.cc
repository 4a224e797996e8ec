#include "dependent_scheduler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// How often a thread that waits for a busy project looks whether the run is
// stopping.
constexpr std::chrono::milliseconds kStopCheck{100};

class Schedule {
 public:
  Schedule(std::size_t count, const KeyOf& key_of, const std::function<bool()>& stopping)
      : key_of_(key_of),
        stopping_(stopping),
        keys_(count),
        asked_(count, false),
        taken_(count, false) {}

  // The next index to run, waiting while all that are left have a busy key;
  // nullopt when none is left or the run is stopping.
  std::optional<std::size_t> Take() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_()) return std::nullopt;
      bool left = false;
      for (std::size_t i = first_open_; i < keys_.size(); ++i) {
        if (taken_[i]) continue;
        left = true;
        if (!asked_[i]) {
          keys_[i] = key_of_(i);
          asked_[i] = true;
        }
        if (!keys_[i]) {
          // Nothing after it goes first; it goes once all before it are done.
          if (first_open_ != i || running_ != 0) break;
          keys_[i] = key_of_(i).value_or("");
        }
        // Indices are looked at in order, so of two that share a key the
        // earlier is taken first and the later waits for it here.
        const std::string& key = *keys_[i];
        if (!key.empty() && busy_.count(key) != 0) continue;
        taken_[i] = true;
        if (!key.empty()) busy_.insert(key);
        ++running_;
        while (first_open_ < keys_.size() && taken_[first_open_]) ++first_open_;
        return i;
      }
      if (!left) return std::nullopt;
      changed_.wait_for(lock, kStopCheck);
    }
  }

  void Done(std::size_t index) {
    {
      const std::lock_guard lock(mutex_);
      if (!keys_[index]->empty()) busy_.erase(*keys_[index]);
      --running_;
    }
    changed_.notify_all();
  }

 private:
  const KeyOf& key_of_;
  const std::function<bool()>& stopping_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<std::string>> keys_;
  std::vector<bool> asked_;
  std::vector<bool> taken_;
  std::size_t first_open_ = 0;
  std::size_t running_ = 0;
  std::set<std::string> busy_;  // the keys of the indices running now
};

}  // namespace

void RunScheduled(std::size_t count, int jobs, const KeyOf& key_of,
                  const std::function<void(std::size_t)>& run,
                  const std::function<bool()>& stopping) {
  Schedule schedule(count, key_of, stopping);
  const auto work = [&] {
    while (const std::optional<std::size_t> index = schedule.Take()) {
      run(*index);
      schedule.Done(*index);
    }
  };
  const std::size_t threads = std::min(count, static_cast<std::size_t>(jobs < 1 ? 1 : jobs));
  std::vector<std::jthread> helpers;
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the work gets done all the same
    }
  }
  work();
}
