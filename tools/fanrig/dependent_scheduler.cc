#include "dependent_scheduler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

// How often a thread that waits for a busy project looks whether the run is
// stopping.
constexpr std::chrono::milliseconds kStopCheck{100};

class Schedule {
 public:
  Schedule(const std::vector<std::string>& keys, const std::function<bool()>& stopping)
      : keys_(keys), stopping_(stopping), taken_(keys.size(), false) {}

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
        // Indices are looked at in order, so of two that share a key the
        // earlier is taken first and the later waits for it here.
        if (busy_.count(keys_[i]) != 0) continue;
        taken_[i] = true;
        busy_.insert(keys_[i]);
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
      busy_.erase(keys_[index]);
    }
    changed_.notify_all();
  }

 private:
  const std::vector<std::string>& keys_;
  const std::function<bool()>& stopping_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> taken_;
  std::size_t first_open_ = 0;
  std::set<std::string> busy_;  // the keys of the indices running now
};

}  // namespace

void RunScheduled(const std::vector<std::string>& keys, int jobs,
                  const std::function<void(std::size_t)>& run,
                  const std::function<bool()>& stopping) {
  Schedule schedule(keys, stopping);
  const auto work = [&] {
    while (const std::optional<std::size_t> index = schedule.Take()) {
      run(*index);
      schedule.Done(*index);
    }
  };
  const std::size_t threads = std::min(keys.size(), static_cast<std::size_t>(jobs < 1 ? 1 : jobs));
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

std::string ProjectKey(const fs::path& project_dir) {
  std::error_code error;
  fs::path key = fs::absolute(project_dir, error);
  if (error) key = project_dir;
  const fs::path resolved = fs::weakly_canonical(key, error);
  if (!error) key = resolved;
  key = key.lexically_normal();
  if (!key.has_filename() && key.has_relative_path()) key = key.parent_path();
  return key.string();
}
