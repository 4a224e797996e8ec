#pragma once

#include <filesystem>
#include <functional>
#include <string>

// How a run holds the lock: a run that writes holds it alone; a run that only
// reads (a dry run) shares it with other readers and so waits only for a writer.
enum class LockMode { kExclusive, kShared };

// What AcquireRunLock() achieved.
enum class LockOutcome {
  kLocked,      // `*lock` holds the lock
  kNoFile,      // the file cannot be opened: there is nothing to lock
  kNotLocking,  // the file is open but the system refused the lock
};

// One distribution run at a time per core: a run holds an exclusive advisory
// lock (flock) on the configuration file itself for its whole length. The file
// is opened read-only and close-on-exec, so no file is created anywhere and the
// rebuild scripts started during the run never inherit the lock. A flock
// belongs to this open file, so reading the configuration through another
// descriptor and closing it leaves the lock alone. The lock goes with the object.
class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // True while this object holds the lock.
  bool held() const { return fd_ >= 0; }

 private:
  friend LockOutcome AcquireRunLock(const std::filesystem::path&, const std::function<void()>&,
                                    RunLock*, std::string*, LockMode);
  int fd_ = -1;
};

// Takes the run lock on `config_file` into `*lock`. When another process holds
// it, calls `on_wait` once and then blocks until that process lets it go. On
// kNoFile and kNotLocking `*lock` holds nothing and `err` says why, naming the
// file ("<file>: cannot lock: <system error text>"). With LockMode::kShared the
// lock is shared: it waits only while a run holds it exclusively.
LockOutcome AcquireRunLock(const std::filesystem::path& config_file,
                           const std::function<void()>& on_wait, RunLock* lock, std::string* err,
                           LockMode mode = LockMode::kExclusive);
