#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "project_identity.h"

// How a run holds the lock: a run that writes holds it alone; a run that only
// reads (a dry run) shares it with other readers and so waits only for a writer.
enum class LockMode { kExclusive, kShared };

// What AcquireRunLock() achieved.
enum class LockOutcome {
  kLocked,      // `*lock` holds the lock
  kNoFile,      // the file cannot be opened: there is nothing to lock
  kNotLocking,  // the file is open but the system refused the lock
};

// One run at a time per project: a run holds an exclusive advisory lock
// (flock) on a dependent's project directory itself for the whole of that
// dependent's steps, whichever name led it there. The directory (or file) is
// opened read-only and close-on-exec, so no file is created anywhere and the
// rebuild scripts started meanwhile never inherit the lock. A flock belongs to
// this open file: two threads of one process that lock the same directory
// exclude each other as two processes do. The lock goes with the object.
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
  friend LockOutcome AcquireProjectLock(const ProjectIdentity&, const std::function<void()>&,
                                        const std::function<bool()>&, RunLock*, std::string*,
                                        LockMode);
  int fd_ = -1;
};

// Takes the lock on the file or directory `config_file` into `*lock`. When another process holds
// it, calls `on_wait` once and then blocks until that process lets it go. On
// kNoFile and kNotLocking `*lock` holds nothing and `err` says why, naming the
// file ("<file>: cannot lock: <system error text>"). With LockMode::kShared the
// lock is shared: it waits only while a run holds it exclusively.
LockOutcome AcquireRunLock(const std::filesystem::path& config_file,
                           const std::function<void()>& on_wait, RunLock* lock, std::string* err,
                           LockMode mode = LockMode::kExclusive);

// Takes the lock on the project directory of `project` into `*lock`, as
// AcquireRunLock() does, but while it waits it looks a few times a second
// whether `stopping()` has become true, and then gives up (kNotLocking, with
// `err` saying so). The directory opened must still be the very one that
// `project` identifies; when another has taken its place since, the result is
// kNoFile and `err` says so.
LockOutcome AcquireProjectLock(const ProjectIdentity& project, const std::function<void()>& on_wait,
                               const std::function<bool()>& stopping, RunLock* lock,
                               std::string* err, LockMode mode);
