#include "library_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "built_in_paths.h"
#include "file_compare.h"
#include "file_descriptor.h"
#include "file_identity.h"
#include "file_replace.h"
#include "path_reason.h"
#include "progress_display.h"
#include "quoted_name.h"
#include "system_error_text.h"

namespace fs = std::filesystem;

namespace {

// Digests of core libraries computed in this run (one process is one run),
// by device and inode. Shared by the dependents handled side by side.
using DigestMap = std::map<std::pair<dev_t, ino_t>, std::pair<FileIdentity, std::string>>;
std::mutex digest_cache_mutex;
DigestMap& DigestCache() {
  static DigestMap cache;
  return cache;
}

void RememberDigest(const FileIdentity& identity, const std::string& digest) {
  const std::lock_guard lock(digest_cache_mutex);
  DigestCache().insert_or_assign({identity.device, identity.inode},
                                 std::make_pair(identity, digest));
}

// The libraries whose digest a dependent is computing now: a dependent
// handled beside it waits for that digest rather than read the library too.
using DigestKey = std::pair<dev_t, ino_t>;
std::condition_variable digest_claim_released;
std::set<DigestKey>& DigestClaims() {
  static std::set<DigestKey> claims;
  return claims;
}
// A wait this long means something else holds the claim up: the library is
// then read once more rather than the run held up.
constexpr std::chrono::seconds kClaimPatience{120};

// The digest of the library of `identity` when the cache has it, waiting
// while another dependent computes it; otherwise nullopt, and the caller has
// claimed the computing (ReleaseDigestClaim ends the claim).
std::optional<std::string> CachedOrClaimedDigest(const FileIdentity& identity) {
  const DigestKey key{identity.device, identity.inode};
  std::unique_lock lock(digest_cache_mutex);
  digest_claim_released.wait_for(lock, kClaimPatience,
                                 [&] { return DigestClaims().count(key) == 0; });
  const auto found = DigestCache().find(key);
  if (found != DigestCache().end() && found->second.first == identity) return found->second.second;
  DigestClaims().insert(key);
  return std::nullopt;
}

// The digest of the library of `identity` when this run has it, without waiting.
std::optional<std::string> CachedDigest(const FileIdentity& identity) {
  const std::lock_guard lock(digest_cache_mutex);
  const auto found = DigestCache().find({identity.device, identity.inode});
  if (found != DigestCache().end() && found->second.first == identity) return found->second.second;
  return std::nullopt;
}

void ReleaseDigestClaim(const DigestKey& key) {
  {
    const std::lock_guard lock(digest_cache_mutex);
    DigestClaims().erase(key);
  }
  digest_claim_released.notify_all();
}

// Files read at once for hashing in the whole process: however many
// dependents are handled side by side, the reading stays within the cores.
std::counting_semaphore<>& HashingSlots() {
  static std::counting_semaphore<> slots(
      static_cast<std::ptrdiff_t>(std::max(1u, std::thread::hardware_concurrency())));
  return slots;
}

// One file to hash, or a library and its copy to compare (and hash, unless
// only the answer is wanted).
struct Job {
  fs::path file;
  std::optional<fs::path> copy;
  bool digests = true;
};

ContentCheck Run(const Job& job) {
  HashingSlots().acquire();
  const struct Release {
    ~Release() { HashingSlots().release(); }
  } release;
  return job.copy ? CompareFiles(job.file, *job.copy, job.digests) : DigestFile(job.file);
}

// Runs a list of jobs on two threads, in list order, so that two libraries
// are read at once and the next ones are read while the current one is
// copied. Results are taken in order with Wait(). Going out of scope stops the
// work after the jobs being run.
class DigestWorkers {
 public:
  explicit DigestWorkers(std::vector<Job> jobs)
      : jobs_(std::move(jobs)), results_(jobs_.size()), done_(jobs_.size(), false) {
    if (jobs_.empty()) return;
    try {
      for (int i = 0; i < 2; ++i) {
        threads_.emplace_back([this](const std::stop_token& stop) { Work(stop); });
      }
    } catch (const std::system_error&) {
      // No thread to be had: what the started ones leave is computed in Wait().
    }
  }

  // The result of the `index`th job, once it has run.
  const ContentCheck& Wait(std::size_t index) {
    if (threads_.empty()) {
      if (!done_[index]) results_[index] = Run(jobs_[index]);
      done_[index] = true;
      return results_[index];
    }
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return done_[index]; });
    return results_[index];
  }

 private:
  void Work(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      const std::size_t index = next_.fetch_add(1);
      if (index >= jobs_.size()) return;
      ContentCheck result = Run(jobs_[index]);
      const std::lock_guard lock(mutex_);
      results_[index] = std::move(result);
      done_[index] = true;
      ready_.notify_all();
    }
  }

  const std::vector<Job> jobs_;
  std::vector<ContentCheck> results_;
  std::vector<bool> done_;
  std::atomic<std::size_t> next_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::jthread> threads_;  // last: stopped and joined before the rest goes
};

// A regular file (a link counts as the file it points to) whose extension is
// exactly ".so". When the type cannot be determined, `error` keeps the reason.
bool IsSharedLibrary(const fs::directory_entry& entry, std::error_code& error) {
  const bool regular = entry.is_regular_file(error);
  return regular && entry.path().extension() == ".so";
}

// Moves the listing on. An error that the last entry's type query left in
// `error` is kept for the check at the next entry, so an entry whose type
// cannot be determined fails the listing only when another entry follows it.
// Returns false when the listing cannot advance.
bool Advance(fs::directory_iterator& entry, std::error_code& error) {
  const std::error_code left_by_entry = error;
  entry.increment(error);
  if (error) return false;
  error = left_by_entry;
  return true;
}

// A versioned library's name, "libver.so.1" or "libver.so.1.2.3": ".so." and
// something after it. A hidden name (the copies' temporaries among them) is none.
bool IsVersionedName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  const std::size_t at = name.find(".so.");
  return at != std::string_view::npos && at + 4 < name.size();
}

// A target that names an entry of the link's own directory, and nothing else.
bool IsPlainName(const fs::path& target) {
  const std::string& text = target.native();
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

// What the listing found: the libraries in listing order, each with the target
// it is carried over as when it is a link, and the name of every entry.
struct Listing {
  std::vector<fs::path> libraries;
  std::vector<std::optional<fs::path>> links;
  std::set<std::string> names;
};

// The versioned links of `links` (by index into `entries`, with their
// targets) that lead, name by name inside the directory, to a library copied
// by content: those are carried as links. Any other is taken as the file it
// leads to, when that is a regular file. Fills `listing` in listing order.
void PlaceVersionedLinks(const std::vector<fs::path>& entries,
                         const std::map<std::size_t, fs::path>& links, Listing& listing) {
  std::map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < entries.size(); ++i) by_name[entries[i].filename().string()] = i;
  const auto leads_to_a_copied_file = [&](const fs::path& target) {
    fs::path name = target;
    // Every step is a name of the directory; a loop ends at the bound.
    for (std::size_t step = 0; step <= links.size(); ++step) {
      if (!IsPlainName(name)) return false;
      const auto entry = by_name.find(name.string());
      if (entry == by_name.end()) return false;
      const auto link = links.find(entry->second);
      if (link == links.end()) return true;
      name = link->second;
    }
    return false;
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto link = links.find(i);
    if (link != links.end() && leads_to_a_copied_file(link->second)) {
      listing.libraries.push_back(entries[i]);
      listing.links.emplace_back(link->second);
      continue;
    }
    std::error_code error;
    if (link != links.end() && !fs::is_regular_file(fs::status(entries[i], error))) continue;
    listing.libraries.push_back(entries[i]);
    listing.links.emplace_back();
  }
}

// The shared libraries directly in `source`, in listing order. False with the
// reason in `err` when the listing fails.
bool ListLibraries(const fs::path& source, Listing& listing, std::string* err) {
  std::error_code error;
  fs::directory_iterator entry(source, error);
  if (error) {
    *err = PathReason(source, "cannot list", error.message());
    return false;
  }
  // Libraries copied by content, and versioned links placed once all is listed.
  std::vector<fs::path> entries;
  std::map<std::size_t, fs::path> links;
  fs::path undeterminable;
  for (const fs::directory_iterator end; entry != end;) {
    if (error) {
      *err = PathReason(undeterminable, "cannot read", error.message());
      return false;
    }
    const std::string name = entry->path().filename().string();
    listing.names.insert(name);
    if (entry->path().extension() == ".so") {
      if (IsSharedLibrary(*entry, error)) entries.push_back(entry->path());
      if (error) undeterminable = entry->path();
    } else if (IsVersionedName(name)) {
      // Looked at without following: what cannot be told is not carried over.
      std::error_code own;
      const fs::file_status status = entry->symlink_status(own);
      if (fs::is_symlink(status)) {
        fs::path target = fs::read_symlink(entry->path(), own);
        if (!own) {
          links.emplace(entries.size(), std::move(target));
          entries.push_back(entry->path());
        }
      } else if (fs::is_regular_file(status)) {
        entries.push_back(entry->path());
      }
    }
    if (!Advance(entry, error)) {
      *err = PathReason(source, "cannot list", error.message());
      return false;
    }
  }
  PlaceVersionedLinks(entries, links, listing);
  return true;
}

// What reading a library's files must find out.
enum class Reading {
  kNone,     // nothing to read
  kBoth,     // the library and its copy, side by side
  kLibrary,  // the library alone; the copy's digest is known
  kCopy,     // the copy alone; the library's digest is known
};

// What is known about one library before anything is copied.
struct Plan {
  std::string failure;        // not empty: the step fails at this library, for this reason
  bool missing = false;       // the copy is missing: copied unhashed
  bool copy = false;          // the copy differs in size: copied unhashed
  bool unchanged = false;     // the record knows both files unchanged: nothing is read
  std::string source_digest;  // known without reading the library (this run, or the record)
  std::string copy_digest;    // known without reading the copy (the record)
  FileIdentity library_identity;
  FileIdentity copy_identity;
  Reading reading = Reading::kNone;
  std::optional<std::size_t> job;
  std::optional<DigestKey> claim;  // this comparison computes the library's digest
  // Another name of the same file, earlier in this listing, computes the
  // library's digest: this one takes it from there, without waiting.
  bool follows = false;
  bool same_link = false;  // a versioned link whose copy is that link already
};

// Closes the descriptors of `files` (-1 for none), side by side: the last
// one of a replaced library frees its blocks, which on a file system that
// hands freed blocks back to the disk at once waits for the disk each time.
void LetGo(const std::vector<int>& files) {
  constexpr std::size_t kClosers = 8;
  const auto close_every = [&files](std::size_t first) {
    for (std::size_t i = first; i < files.size(); i += kClosers) {
      if (files[i] >= 0) ::close(files[i]);
    }
  };
  std::vector<std::jthread> closers;
  for (std::size_t first = 0; first < std::min(kClosers, files.size()); ++first) {
    try {
      closers.emplace_back(close_every, first);
    } catch (const std::system_error&) {
      close_every(first);  // no thread to be had: closed here
    }
  }
}

// Copies staged at most before they are flushed and renamed in.
constexpr std::size_t kStagedAtMost = 32;

std::string OwnedKey(const fs::path& entry) {
  return std::string(kOwnedEntryPrefix) + entry.filename().string();
}

// Whether `entry` (a versioned entry of a dependent) is, unchanged, the one
// that the step put there, as `record` remembers it.
const RememberedPair* OwnedMark(const QuickCheckRecord* record, const fs::path& entry) {
  if (record == nullptr) return nullptr;
  const RememberedPair* mark = record->Stored(OwnedKey(entry));
  struct stat status {};
  if (mark == nullptr || ::lstat(entry.c_str(), &status) != 0) return nullptr;
  return mark->copy == FileIdentity(status) ? mark : nullptr;
}

// Remembers that the step has just put the versioned entry `entry` in place.
void MarkOwned(QuickCheckRecord* record, const fs::path& entry) {
  struct stat status {};
  if (record == nullptr || !IsVersionedName(entry.filename().string()) ||
      ::lstat(entry.c_str(), &status) != 0) {
    return;
  }
  record->Remember(OwnedKey(entry), RememberedPair{FileIdentity(), FileIdentity(status), ""});
}

// A copy written to its temporary file, and the place it is renamed to.
struct Staged {
  StagedCopy copy;
  fs::path destination;
};

// Flushes and renames in every copy of `staged`, in order, into `directory`,
// then flushes the directory once so that the renames last too. At the first
// failure the copies after it are dropped (their temporaries removed) and
// `err` has the reason. A versioned copy that lands is marked in `record` as
// put there by the step. Empties `staged`.
bool CommitAll(std::vector<Staged>& staged, const fs::path& directory, QuickCheckRecord* record,
               std::string* err) {
  std::vector<Staged> copies = std::move(staged);
  staged.clear();
  std::vector<int> replaced;
  bool committed = true;
  for (Staged& copy : copies) {
    int previous = -1;
    if (!copy.copy.Commit(err, &previous)) {
      committed = false;
      break;
    }
    replaced.push_back(previous);
    MarkOwned(record, copy.destination);
  }
  if (!replaced.empty()) {
    // Best effort: every copy is complete on the disk already, so a lost
    // rename only brings the old copy back, whole, for the next run to replace.
    const FileDescriptor directory_fd(
        ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory_fd.valid()) ::fsync(directory_fd.get());
  }
  LetGo(replaced);
  return committed;
}

std::string LibraryKey(const fs::path& library) { return "l:" + library.filename().string(); }

// The versioned entries directly in `directory`, by name.
std::vector<fs::path> VersionedEntries(const fs::path& directory) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator entry(directory, error);
  for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
    if (IsVersionedName(entry->path().filename().string())) entries.push_back(entry->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Keeps every mark of `record` whose entry in `directory` is still the one
// the step put there, whether or not this run reached it: what the step wrote
// stays known as its own.
void KeepOwnedMarks(const fs::path& directory, QuickCheckRecord* record) {
  if (record == nullptr) return;
  for (const fs::path& entry : VersionedEntries(directory)) {
    if (const RememberedPair* mark = OwnedMark(record, entry)) {
      record->Remember(OwnedKey(entry), *mark);
    }
  }
}

// What the record (when given) tells of the library or its copy alone (a pair
// it vouches for whole is never opened), both regular files of the same size.
void UseRecord(const QuickCheckRecord* record, const fs::path& library, bool digests, Plan& plan) {
  if (record == nullptr) return;
  const std::string key = LibraryKey(library);
  if (!digests) return;
  if (const RememberedPair* pair = record->CopyUnchanged(key, plan.copy_identity)) {
    plan.copy_digest = pair->digest;
  } else if (const RememberedPair* pair = record->SourceUnchanged(key, plan.library_identity)) {
    plan.source_digest = pair->digest;
  }
}

// A versioned link: its copy must be a link holding the same target.
Plan PlanLink(const fs::path& target, const fs::path& link_target) {
  Plan plan;
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0) {
    plan.missing = true;
  } else {
    std::error_code error;
    plan.same_link = S_ISLNK(status.st_mode) && fs::read_symlink(target, error) == link_target;
    plan.copy = !plan.same_link;
  }
  return plan;
}

// `claimed`: the libraries whose digest an earlier name of this listing claimed.
Plan PlanLibrary(const fs::path& library, const fs::path& target, bool digests,
                 const QuickCheckRecord* record, std::set<DigestKey>& claimed,
                 std::vector<Job>& jobs) {
  Plan plan;
  struct stat target_status {};
  if (::stat(target.c_str(), &target_status) != 0) {
    // A copy that is missing, or whose status cannot be determined, is written.
    plan.missing = true;
    return plan;
  }
  // A pair the record vouches for is not even opened: the copy is the very
  // file that was read before, and a change of its permissions would have
  // changed its identity.
  struct stat library_status {};
  if (record != nullptr && S_ISREG(target_status.st_mode) &&
      ::stat(library.c_str(), &library_status) == 0 && S_ISREG(library_status.st_mode)) {
    if (const RememberedPair* pair = record->Unchanged(
            LibraryKey(library), FileIdentity(library_status), FileIdentity(target_status))) {
      plan.unchanged = true;
      plan.library_identity = FileIdentity(library_status);
      plan.copy_identity = FileIdentity(target_status);
      plan.source_digest = plan.copy_digest = pair->digest;
      return plan;
    }
  }
  // The copy must be a readable regular file even when the sizes already tell
  // that it differs. O_NONBLOCK: opening a FIFO must not wait for a writer.
  const FileDescriptor target_fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!target_fd.valid() || ::fstat(target_fd.get(), &target_status) != 0) {
    plan.failure = PathReason(target, "cannot read", SystemErrorText(errno));
    return plan;
  }
  if (!S_ISREG(target_status.st_mode)) {
    plan.failure = PathReason(
        target, "cannot read",
        (S_ISDIR(target_status.st_mode) ? SystemErrorText(EISDIR) : "not a regular file"));
    return plan;
  }
  if (::stat(library.c_str(), &library_status) != 0) {
    plan.failure = PathReason(library, "cannot read", SystemErrorText(errno));
    return plan;
  }
  if (library_status.st_size != target_status.st_size) {
    plan.copy = true;
    return plan;
  }
  plan.library_identity = FileIdentity(library_status);
  plan.copy_identity = FileIdentity(target_status);
  UseRecord(record, library, digests, plan);
  if (digests && plan.source_digest.empty()) {
    // Known to this run, or being computed by a dependent beside this one;
    // otherwise this comparison claims the computing. A claim of its own,
    // made for another name of the file, is never waited for.
    const DigestKey key{plan.library_identity.device, plan.library_identity.inode};
    if (claimed.contains(key)) {
      plan.follows = true;
    } else if (std::optional<std::string> digest = CachedOrClaimedDigest(plan.library_identity)) {
      plan.source_digest = std::move(*digest);
    } else {
      plan.claim = key;
      claimed.insert(key);
    }
  }
  if (!plan.source_digest.empty() && !plan.copy_digest.empty()) return plan;
  if (plan.follows) {
    // The library's digest comes from the earlier name; only the copy is read.
    if (plan.copy_digest.empty()) {
      plan.job = jobs.size();
      plan.reading = Reading::kCopy;
      jobs.push_back({target, std::nullopt, true});
    }
    return plan;
  }
  plan.job = jobs.size();
  if (!plan.source_digest.empty()) {
    plan.reading = Reading::kCopy;
    jobs.push_back({target, std::nullopt, true});
  } else if (!plan.copy_digest.empty()) {
    plan.reading = Reading::kLibrary;
    jobs.push_back({library, std::nullopt, true});
  } else {
    // Both unknown: read side by side, so that a change shows at its first block.
    plan.reading = Reading::kBoth;
    jobs.push_back({library, target, digests});
  }
  return plan;
}

}  // namespace

struct LibraryComparison::State {
  ~State() {
    // Claims of comparisons never decided (the step failed before them).
    for (Plan& plan : plans) {
      if (plan.claim) ReleaseDigestClaim(*plan.claim);
    }
  }
  std::vector<Plan> plans;
  std::vector<std::optional<RememberedPair>> equal;
  std::optional<DigestWorkers> workers;
};

LibraryComparison::LibraryComparison() = default;
LibraryComparison::~LibraryComparison() = default;

bool LibraryComparison::List(const fs::path& source, const fs::path& destination,
                             std::string* err) {
  destination_ = destination;
  libraries_.clear();
  copies_.clear();
  link_targets_.clear();
  source_names_.clear();
  state_ = std::make_unique<State>();
  Listing listing;
  if (!ListLibraries(source, listing, err)) return false;
  libraries_ = std::move(listing.libraries);
  link_targets_ = std::move(listing.links);
  source_names_ = std::move(listing.names);
  return true;
}

void LibraryComparison::Start(bool digests, const QuickCheckRecord* record) {
  digests_ = digests;
  std::vector<Job> jobs;
  std::set<DigestKey> claimed;
  for (std::size_t i = 0; i < libraries_.size(); ++i) {
    copies_.push_back(destination_ / libraries_[i].filename());
    state_->plans.push_back(link_targets_[i] ? PlanLink(copies_.back(), *link_targets_[i])
                                             : PlanLibrary(libraries_[i], copies_.back(), digests,
                                                           record, claimed, jobs));
  }
  state_->equal.assign(libraries_.size(), std::nullopt);
  state_->workers.emplace(std::move(jobs));
}

bool LibraryComparison::Decide(std::size_t index, LibraryChange* change, std::string* err) {
  Plan& plan = state_->plans[index];
  if (!plan.failure.empty()) {
    *err = plan.failure;
    return false;
  }
  if (plan.missing || plan.copy) {
    *change = plan.missing ? LibraryChange::kAdd : LibraryChange::kModify;
    return true;
  }
  if (plan.same_link) {
    *change = LibraryChange::kNone;
    return true;
  }
  std::string source_digest = plan.source_digest;
  std::string copy_digest = plan.copy_digest;
  // The identities the digests belong to: those looked at before reading,
  // unless a file had to be read (then the identity it kept while read).
  std::optional<FileIdentity> library_identity = plan.library_identity;
  std::optional<FileIdentity> copy_identity = plan.copy_identity;
  if (plan.job) {
    const ContentCheck& check = state_->workers->Wait(*plan.job);
    // Whatever came of it, the library's digest is known now if it ever will be.
    const auto release_claim = [&plan] {
      if (plan.claim) ReleaseDigestClaim(*plan.claim);
      plan.claim.reset();
    };
    if (!check.err.empty()) {
      release_claim();
      *err = check.err;
      return false;
    }
    if (!digests_ || check.differ) {
      release_claim();
      *change = check.differ ? LibraryChange::kModify : LibraryChange::kNone;
      return true;
    }
    if (plan.reading == Reading::kCopy) {
      copy_digest = check.digest;
      copy_identity = check.identity;
    } else {
      source_digest = check.digest;
      library_identity = check.identity;
      if (check.identity) RememberDigest(*check.identity, check.digest);
      if (plan.reading == Reading::kBoth) {
        copy_digest = check.other_digest;
        copy_identity = check.other_identity;
      }
    }
    release_claim();
  }
  if (plan.follows) {
    // The earlier name's reading gave the digest, unless it stopped at a
    // difference of its own copy: then this name reads the library itself.
    if (std::optional<std::string> digest = CachedDigest(plan.library_identity)) {
      source_digest = std::move(*digest);
    } else {
      const ContentCheck check = Run({libraries_[index], std::nullopt, true});
      if (!check.err.empty()) {
        *err = check.err;
        return false;
      }
      source_digest = check.digest;
      library_identity = check.identity;
      if (check.identity) RememberDigest(*check.identity, check.digest);
    }
  }
  const bool differ = source_digest != copy_digest;
  *change = differ ? LibraryChange::kModify : LibraryChange::kNone;
  if (!differ && library_identity && copy_identity) {
    state_->equal[index] = RememberedPair{*library_identity, *copy_identity, source_digest};
  }
  return true;
}

std::vector<fs::path> LibraryComparison::Stale(const QuickCheckRecord* record) const {
  std::vector<fs::path> stale;
  for (const fs::path& entry : VersionedEntries(destination_)) {
    if (!source_names_.contains(entry.filename().string()) && OwnedMark(record, entry) != nullptr) {
      stale.push_back(entry);
    }
  }
  return stale;
}

const RememberedPair* LibraryComparison::Equal(std::size_t index) const {
  const std::optional<RememberedPair>& pair = state_->equal[index];
  return pair ? &*pair : nullptr;
}

const fs::path& LibrarySourceDir() { return PathsInEffect().libraries; }

bool CheckLibrarySource(const fs::path& source, std::string* err) {
  std::error_code error;
  if (!fs::exists(source, error)) {
    *err = PathReason(source, "cannot read", (error ? error.message() : SystemErrorText(ENOENT)));
    return false;
  }
  if (!fs::is_directory(source, error)) {
    *err = PathReason(source, "cannot list", (error ? error.message() : SystemErrorText(ENOTDIR)));
    return false;
  }
  return true;
}

bool CheckSOAndCopy(const fs::path& source, const fs::path& destination, std::string* err) {
  return CheckSOAndCopy(source, destination, nullptr, err);
}

namespace {

// The step itself; CheckSOAndCopy() keeps the marks of what it wrote whatever
// came of it.
bool SyncLibraries(const fs::path& source, const fs::path& destination, QuickCheckRecord* record,
                   std::string* err) {
  if (!CheckLibrarySource(source, err)) return false;
  std::error_code error;
  if (!fs::exists(destination, error)) {
    fs::create_directories(destination, error);
    if (error) {
      *err = PathReason(destination, "cannot create", error.message());
      return false;
    }
  }
  RemoveLeftoverTemporaries(destination);

  LibraryComparison comparison;
  if (!comparison.List(source, destination, err)) return false;
  const std::uint64_t total = comparison.size();
  DisplayProgressBar(0, total);
  comparison.Start(true, record);

  // The changed libraries are written to their temporaries one after the
  // other, and only then flushed and renamed in, in the same order: the disk
  // writes them all at once rather than one flush after the other. A failure
  // at one library ends the step there, as if the libraries had been copied
  // one at a time: those before it land, it and those after it do not.
  // Versioned links are made once every file they may lead to is in place.
  std::vector<Staged> staged;
  std::vector<std::size_t> links;
  std::uint64_t handled = 0;
  bool failed = false;
  for (std::size_t i = 0; i < comparison.size(); ++i) {
    LibraryChange change = LibraryChange::kNone;
    if (!comparison.Decide(i, &change, err)) {
      failed = true;
      break;
    }
    if (record != nullptr && comparison.Equal(i) != nullptr) {
      record->Remember(LibraryKey(comparison.library(i)), *comparison.Equal(i));
    }
    // An unchanged library is not written at all: a running dependent that
    // has it mapped is left alone, and its modification time stays.
    if (change != LibraryChange::kNone && comparison.link_target(i) != nullptr) {
      links.push_back(i);
    } else if (change != LibraryChange::kNone) {
      StagedCopy copy;
      bool copied = copy.Stage(comparison.library(i), comparison.copy(i), ReplaceOptions{}, err);
      // The copies staged before this one hold room that, copied one at a
      // time, they would have given back by now: they land first, and this
      // one is tried again in the room the replaced copies left.
      if (!copied && copy.OutOfSpace() && !staged.empty()) {
        copied = CommitAll(staged, destination, record, err) &&
                 copy.Stage(comparison.library(i), comparison.copy(i), ReplaceOptions{}, err);
      }
      if (!copied) {
        failed = true;
        break;
      }
      staged.push_back({std::move(copy), comparison.copy(i)});
      // Each staged copy holds a descriptor and room on the disk: a long
      // list of libraries lands in batches.
      if (staged.size() == kStagedAtMost && !CommitAll(staged, destination, record, err)) {
        return false;
      }
    }
    ++handled;
    // The full bar once the copies are in place.
    if (handled < total) DisplayProgressBar(handled, total);
  }
  // Everything staged comes before a failure in the listing: a copy that
  // then fails to land is the first failure, whose reason is reported.
  if (!CommitAll(staged, destination, record, err)) return false;
  if (failed) return false;
  for (const std::size_t i : links) {
    if (!ReplaceWithLink(*comparison.link_target(i), comparison.copy(i), err)) return false;
    MarkOwned(record, comparison.copy(i));
  }
  // What the core no longer has goes once the rest is in place.
  for (const fs::path& stale : comparison.Stale(record)) {
    if (::unlink(stale.c_str()) != 0) {
      *err = QuotedName(stale.native()) + ": cannot remove: " + SystemErrorText(errno);
      return false;
    }
  }
  if (!links.empty()) {
    const FileDescriptor directory_fd(
        ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory_fd.valid()) ::fsync(directory_fd.get());
  }
  DisplayProgressBar(total, total);
  return true;
}

}  // namespace

bool CheckSOAndCopy(const fs::path& source, const fs::path& destination, QuickCheckRecord* record,
                    std::string* err) {
  const bool synced = SyncLibraries(source, destination, record, err);
  KeepOwnedMarks(destination, record);
  return synced;
}
