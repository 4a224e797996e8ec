#pragma once

#include <functional>
#include <string>

#include "project_identity.h"

// How a run holds the lock: a run that writes holds it alone; a run that only
// reads (a dry run) shares it with other readers and so waits only for a writer.
enum class LockMode { kExclusive, kShared };

// What AcquireProjectLock() achieved.
enum class LockOutcome {
  kLocked,      // `*lock` holds the lock
  kNoFile,      // the directory cannot be opened (or is another): there is nothing to lock
  kNotLocking,  // the directory is open but the system refused the lock, or the run stopped
};

// One run at a time per project: a run holds an exclusive advisory lock
// (flock) on a dependent's project directory itself for the whole of that
// dependent's steps, whichever name led it there. The directory is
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
  friend LockOutcome AcquireProjectLock(const ProjectIdentity&, const std::function<void()>&,
                                        const std::function<bool()>&, RunLock*, std::string*,
                                        LockMode);
  int fd_ = -1;
};

// Takes the lock on the project directory of `project` into `*lock`. When
// another process (or thread) holds it, calls `on_wait` once and then waits
// until that one lets it go; with `stopping`, it looks a few times a second
// whether `stopping()` has become true, and then gives up (kNotLocking, with
// `err` saying so). On kNoFile and kNotLocking `*lock` holds nothing and `err`
// says why, naming the directory ("<dir>: cannot lock: <system error text>").
// With LockMode::kShared the lock is shared: it waits only while a run holds
// it exclusively. The directory opened must still be the very one that
// `project` identifies; when another has taken its place since, the result is
// kNoFile and `err` says so.
LockOutcome AcquireProjectLock(const ProjectIdentity& project, const std::function<void()>& on_wait,
                               const std::function<bool()>& stopping, RunLock* lock,
                               std::string* err, LockMode mode);
