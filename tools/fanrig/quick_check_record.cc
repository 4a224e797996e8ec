/*
 * Keeps, for each dependent project, a record of file pairs (source, copy, digest) found to match,
 * with the moment of the run that found them, so a later run can trust a pair whose identities are
 * unchanged and whose times lie safely before that moment instead of comparing contents.
 * LoadRecord reads and checks a sealed binary file in the cache directory, named after the
 * project's absolute path. During a run, Start resets the run state, Remember marks stored pairs
 * as kept or adds new ones, and SaveRecord writes the kept and new pairs with the run's moment,
 * only when Changed reports a difference. A failure to store is warned about once and turns saving
 * off for the rest of the process.
 */
#include "quick_check_record.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "console.h"
#include "file_descriptor.h"
#include "path_reason.h"
#include "sha256.h"
#include "system_error_text.h"

namespace fs = std::filesystem;

namespace {

// The first line of a record file; the number changes with the layout, and
// the width of the numbers stored makes a record of another build another format.
constexpr std::string_view kMagic = "fanrig quick-check record 1\n";
// The width of a stored number goes in the second byte and the size of FileIdentity in the low
// byte, so a build where either differs has another layout and Parse rejects its records.
constexpr std::uint32_t kLayout = (sizeof(std::uint64_t) << 8) | sizeof(FileIdentity);
constexpr std::string_view kEnd = "end\n";

// How far before a record's moment a file's time must lie for the file to be
// taken as unchanged since: a file system that keeps whole seconds (or two)
// rounds a time down by up to two seconds, and the kernel stamps files from a
// clock that lags by up to a tick.
constexpr std::int64_t kCoarseMarginNs = 3'000'000'000;
// A time with zero nanoseconds is taken to come from a coarse file system and gets the
// three-second margin; any other time gets this tenth of a second.
constexpr std::int64_t kFineMarginNs = 100'000'000;

// Shared by every record in the process: compare_everything is set through SetCompareEverything
// and read by LoadRecord; save_failed is set by the first warning and stops RecordsWritable from
// allowing further saves.
std::atomic<bool> compare_everything{false};
std::atomic<bool> save_failed{false};

// For example, 2 s and 5 ns give 2'000'000'005.
std::int64_t Nanoseconds(timespec time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// With a moment of 102.5 s, a time of exactly 100 s is not settled (it would have to lie before
// 99.5 s), while 100.000000005 s is (it need only lie before 102.4 s).
bool TimeSettled(timespec time, timespec moment) {
  const std::int64_t margin = time.tv_nsec == 0 ? kCoarseMarginNs : kFineMarginNs;
  return Nanoseconds(time) < Nanoseconds(moment) - margin;
}

// exchange lets only the first caller print, even when several threads warn at once.
void WarnOnce(const std::string& reason) {
  if (save_failed.exchange(true)) return;
  ConsoleReason("warning: " + reason + "; files are compared by content");
}

// Little parts of the file, written and read in the machine's own order: a
// record never leaves the machine that wrote it.
void Put(std::string& out, const void* data, std::size_t size) {
  out.append(static_cast<const char*>(data), size);
}
void PutNumber(std::string& out, std::uint64_t value) { Put(out, &value, sizeof value); }
void PutText(std::string& out, std::string_view text) {
  PutNumber(out, text.size());
  out.append(text);
}
void PutIdentity(std::string& out, const FileIdentity& identity) {
  for (const std::int64_t value :
       {static_cast<std::int64_t>(identity.device), static_cast<std::int64_t>(identity.inode),
        static_cast<std::int64_t>(identity.size),
        static_cast<std::int64_t>(identity.modified.tv_sec),
        static_cast<std::int64_t>(identity.modified.tv_nsec),
        static_cast<std::int64_t>(identity.changed.tv_sec),
        static_cast<std::int64_t>(identity.changed.tv_nsec)}) {
    // Seven numbers per identity, in the order Reader::Identity reads them back.
    PutNumber(out, static_cast<std::uint64_t>(value));
  }
}

// Reads a record's text front to back; any read past its end fails.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Literal(std::string_view expected) {
    if (text_.substr(0, expected.size()) != expected) return false;
    text_.remove_prefix(expected.size());
    return true;
  }
  bool Number(std::uint64_t& value) {
    if (text_.size() < sizeof value) return false;
    std::memcpy(&value, text_.data(), sizeof value);
    text_.remove_prefix(sizeof value);
    return true;
  }
  bool Text(std::string& value) {
    std::uint64_t size = 0;
    // The length is checked against what remains before anything is copied, so a damaged length
    // fails instead of reading past the text.
    if (!Number(size) || size > text_.size()) return false;
    value.assign(text_.substr(0, size));
    text_.remove_prefix(size);
    return true;
  }
  bool Identity(FileIdentity& identity) {
    std::uint64_t values[7] = {};
    for (std::uint64_t& value : values) {
      if (!Number(value)) return false;
    }
    // Same order as PutIdentity writes: device, inode, size, then the seconds and nanoseconds of
    // the modified and the changed times.
    identity.device = static_cast<dev_t>(values[0]);
    identity.inode = static_cast<ino_t>(values[1]);
    identity.size = static_cast<off_t>(values[2]);
    identity.modified = {static_cast<time_t>(values[3]), static_cast<long>(values[4])};
    identity.changed = {static_cast<time_t>(values[5]), static_cast<long>(values[6])};
    return true;
  }
  bool AtEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

// The whole of a regular file, or nothing.
bool ReadWhole(const fs::path& file, std::string& text) {
  // O_NOFOLLOW refuses a link in the record's place and the S_ISREG test refuses anything but a
  // regular file; the size comes from fstat, so a file that ends early gives false.
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  text.resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + done, text.size() - done);
    // A read cut short by a signal is retried; an error or an early end of file gives false.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The SHA-256 (hex) of `text`, which seals a record: damage that still parses
// must not pass for what a run found.
std::string Seal(std::string_view text) {
  SHA256Stream stream;
  stream.Update(text.data(), text.size());
  return stream.Finish();
}

bool Parse(std::string_view sealed, const fs::path& project_dir, QuickCheckRecord& record) {
  constexpr std::size_t kSealSize = 64;
  // The last 64 characters are the hex seal of everything before them; a text shorter than that,
  // or whose seal does not match, is refused before any field is read.
  if (sealed.size() < kSealSize) return false;
  const std::string_view text = sealed.substr(0, sealed.size() - kSealSize);
  const std::string seal = Seal(text);
  if (seal.empty() || seal != sealed.substr(text.size())) return false;
  Reader reader(text);
  std::uint64_t layout = 0;
  std::string path;
  std::uint64_t seconds = 0;
  std::uint64_t nanoseconds = 0;
  std::uint64_t count = 0;
  // The record must have this build's layout, be for this very project path, and have a moment
  // whose nanoseconds lie below one second.
  if (!reader.Literal(kMagic) || !reader.Number(layout) || layout != kLayout ||
      !reader.Text(path) || path != project_dir.native() || !reader.Number(seconds) ||
      !reader.Number(nanoseconds) || nanoseconds >= 1'000'000'000 || !reader.Number(count)) {
    return false;
  }
  // Every pair takes well over 100 bytes: a count the text cannot hold is damage.
  if (count > text.size() / 100) return false;
  // The pairs go straight into the record, which is emptied again when the
  // text turns out damaged further on.
  record.StartStored({static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}, count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string key;
    RememberedPair pair;
    if (!reader.Text(key) || !reader.Identity(pair.source) || !reader.Identity(pair.copy) ||
        !reader.Text(pair.digest)) {
      record.StartStored({}, 0);
      return false;
    }
    record.AddStored(std::move(key), std::move(pair));
  }
  // Bytes after "end\n" count as damage too, and the pairs already added are dropped so that the
  // record is left empty.
  if (!reader.Literal(kEnd) || !reader.AtEnd()) {
    record.StartStored({}, 0);
    return false;
  }
  return true;
}

// Writes the fields in the order Parse reads them, with the run's moment rather than the loaded
// one, and appends the seal over everything before it.
std::string Serialise(const QuickCheckRecord& record) {
  std::string out(kMagic);
  PutNumber(out, kLayout);
  PutText(out, record.project_dir().native());
  PutNumber(out, static_cast<std::uint64_t>(record.run_moment().tv_sec));
  PutNumber(out, static_cast<std::uint64_t>(record.run_moment().tv_nsec));
  PutNumber(out, record.run_count());
  // Visits the kept stored pairs and this run's pairs together.
  record.ForEachRunPair([&out](std::string_view key, const RememberedPair& pair) {
    PutText(out, key);
    PutIdentity(out, pair.source);
    PutIdentity(out, pair.copy);
    PutText(out, pair.digest);
  });
  out.append(kEnd);
  return out + Seal(out);
}

// Writes `text` to `file` by way of a temporary file beside it and a rename.
bool WriteThroughRename(const fs::path& file, const std::string& text, std::string* err) {
  // mkostemp replaces the six X's with a unique name beside the record, so the rename stays within
  // one directory and a reader sees either the old record or the whole new one.
  std::string temporary = file.native() + ".XXXXXX";
  const FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) {
    *err = PathReason(file.parent_path(), "cannot write", SystemErrorText(errno));
    return false;
  }
  std::size_t done = 0;
  int error = 0;
  // Writes interrupted by a signal are retried; any other error stops the loop.
  while (done < text.size() && error == 0) {
    const ssize_t written = ::write(fd.get(), text.data() + done, text.size() - done);
    if (written < 0 && errno != EINTR) error = errno;
    if (written > 0) done += static_cast<std::size_t>(written);
  }
  // On any failure the temporary file is removed and err names the record file.
  if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    *err = PathReason(file, "cannot write", SystemErrorText(error));
    return false;
  }
  return true;
}

// `project_dir` made absolute and normal, without a trailing separator: the
// one name a dependent's record goes by.
fs::path AbsoluteProjectDir(const fs::path& project_dir) {
  std::error_code error;
  // An empty path stands for the working directory.
  fs::path absolute =
      fs::absolute(project_dir.empty() ? fs::path(".") : project_dir, error).lexically_normal();
  if (error) return project_dir;
  // "/p/beta/" normalises to a path with an empty filename and becomes "/p/beta"; the root "/" has
  // no relative path and stays as it is. When absolute fails, the path is returned as written.
  if (absolute.has_relative_path() && !absolute.has_filename()) absolute = absolute.parent_path();
  return absolute;
}

}  // namespace

// The path is made absolute once here, so Parse, Serialise and RecordFile all see the same name.
QuickCheckRecord::QuickCheckRecord(const fs::path& project_dir)
    : project_dir_(AbsoluteProjectDir(project_dir)) {}

const RememberedPair* QuickCheckRecord::Find(std::string_view key) const {
  const auto found = pairs_.find(key);
  return found == pairs_.end() ? nullptr : &found->second.pair;
}

const RememberedPair* QuickCheckRecord::Stored(std::string_view key) const { return Find(key); }

// Both files must match what was stored and both must be settled against the stored moment;
// otherwise the result is nullptr and the caller has to compare.
const RememberedPair* QuickCheckRecord::Unchanged(std::string_view key, const FileIdentity& source,
                                                  const FileIdentity& copy) const {
  const RememberedPair* pair = CopyUnchanged(key, copy);
  return pair != nullptr && pair->source == source && IsSettled(source, moment_) ? pair : nullptr;
}

const RememberedPair* QuickCheckRecord::CopyUnchanged(std::string_view key,
                                                      const FileIdentity& copy) const {
  const RememberedPair* pair = Find(key);
  return pair != nullptr && pair->copy == copy && IsSettled(copy, moment_) ? pair : nullptr;
}

const RememberedPair* QuickCheckRecord::SourceUnchanged(std::string_view key,
                                                        const FileIdentity& source) const {
  const RememberedPair* pair = Find(key);
  return pair != nullptr && pair->source == source && IsSettled(source, moment_) ? pair : nullptr;
}

// Each key seen this run ends either as a kept stored pair or in run_pairs_, never both, so
// ForEachRunPair visits each key once.
void QuickCheckRecord::Remember(std::string_view key, RememberedPair pair) {
  const auto stored = pairs_.find(key);
  if (stored != pairs_.end() && stored->second.pair == pair) {
    // The stored pair stands as it is, unless it had to be compared to be
    // found equal: then it is stored again, with this run's moment.
    if (Unchanged(key, pair.source, pair.copy) == nullptr) refreshed_ = true;
    if (!stored->second.kept) ++kept_;
    stored->second.kept = true;
    if (const auto found = run_pairs_.find(key); found != run_pairs_.end()) {
      run_pairs_.erase(found);
    }
    return;
  }
  // A differing pair replaces the stored one: the stored one is unmarked so that it is left out of
  // the save, and kept_ keeps counting only marked pairs.
  if (stored != pairs_.end() && stored->second.kept) {
    stored->second.kept = false;
    --kept_;
  }
  if (const auto found = run_pairs_.find(key); found != run_pairs_.end()) {
    found->second = std::move(pair);
    return;
  }
  run_pairs_.emplace(std::string(key), std::move(pair));
}

// Comes before any Remember: it takes the run's moment, which Serialise stores, and forgets the
// marks and pairs of any earlier run.
void QuickCheckRecord::Start() {
  ::clock_gettime(CLOCK_REALTIME, &run_moment_);
  for (auto& [key, stored] : pairs_) stored.kept = false;
  kept_ = 0;
  run_pairs_.clear();
  refreshed_ = false;
}

bool QuickCheckRecord::Changed() const {
  // True when a pair was refreshed, a pair is new or different, or some stored pair was not kept
  // this run and would be dropped by a save.
  return refreshed_ || !run_pairs_.empty() || kept_ != pairs_.size();
}

void QuickCheckRecord::ForEachRunPair(
    const std::function<void(std::string_view key, const RememberedPair& pair)>& visit) const {
  for (const auto& [key, stored] : pairs_) {
    if (stored.kept) visit(key, stored.pair);
  }
  for (const auto& [key, pair] : run_pairs_) visit(key, pair);
}

void QuickCheckRecord::SetStored(timespec moment,
                                 std::vector<std::pair<std::string, RememberedPair>>&& pairs) {
  StartStored(moment, pairs.size());
  for (auto& [key, pair] : pairs) AddStored(std::move(key), std::move(pair));
}

// Also the way a damaged record is emptied, with a zero moment and no pairs.
void QuickCheckRecord::StartStored(timespec moment, std::size_t count) {
  moment_ = moment;
  pairs_.clear();
  pairs_.reserve(count);
  kept_ = 0;
}

void QuickCheckRecord::AddStored(std::string key, RememberedPair pair) {
  // A key given twice keeps the pair given last.
  pairs_.insert_or_assign(std::move(key), StoredPair{std::move(pair), false});
}

// Removes every stored pair whose key does not begin with prefix.
void QuickCheckRecord::KeepStoredOnly(std::string_view prefix) {
  std::erase_if(pairs_, [prefix](const auto& entry) { return !entry.first.starts_with(prefix); });
}

// Both the modified and the changed time must be settled for the identity to be trusted.
bool IsSettled(const FileIdentity& identity, timespec moment) {
  return TimeSettled(identity.modified, moment) && TimeSettled(identity.changed, moment);
}

void SetCompareEverything(bool everything) { compare_everything = everything; }

fs::path RecordDirectory() {
  // NOLINTBEGIN(concurrency-mt-unsafe): the environment is only read.
  const char* cache = ::getenv("XDG_CACHE_HOME");
  const char* home = ::getenv("HOME");
  // NOLINTEND(concurrency-mt-unsafe)
  if (cache != nullptr && cache[0] == '/') return fs::path(cache) / "fanrig";
  if (home != nullptr && home[0] != '\0') return fs::path(home) / ".cache" / "fanrig";
  return {};
}

fs::path RecordFile(const fs::path& directory, const fs::path& project_dir) {
  SHA256Stream stream;
  const std::string path = AbsoluteProjectDir(project_dir).native();
  stream.Update(path.data(), path.size());
  const std::string digest = stream.Finish();
  // The file is named by the first 32 hex characters of the SHA-256 of the absolute project path,
  // so every spelling that AbsoluteProjectDir brings to one name shares a file.
  return directory / (digest.substr(0, 32) + ".record");
}

QuickCheckRecord LoadRecord(const fs::path& project_dir) {
  QuickCheckRecord record(project_dir);
  const fs::path directory = RecordDirectory();
  if (directory.empty()) return record;
  std::string text;
  // A missing, unreadable or damaged file leaves the record empty, and every pair is then
  // compared.
  if (ReadWhole(RecordFile(directory, project_dir), text)) {
    Parse(text, record.project_dir(), record);
  }
  // Nothing is trusted; what a run put in the dependent stays known as its own.
  if (compare_everything) record.KeepStoredOnly(kOwnedEntryPrefix);
  return record;
}

bool RecordsWritable() {
  // The probe runs once per process; a later failed save still turns writing off through
  // save_failed.
  static bool writable = false;
  static std::once_flag checked;
  std::call_once(checked, [] {
    const fs::path directory = RecordDirectory();
    if (directory.empty()) {
      WarnOnce("no record directory: neither XDG_CACHE_HOME nor HOME is set");
      return;
    }
    std::error_code error;
    fs::create_directories(directory, error);
    std::string probe = (directory / ".probe.XXXXXX").native();
    // A probe file is made and removed to show that the directory takes new files; when
    // create_directories failed, its error is reported instead of errno.
    const FileDescriptor fd(error ? -1 : ::mkostemp(probe.data(), O_CLOEXEC));
    if (!fd.valid()) {
      WarnOnce(PathReason(directory, "cannot store the quick-check records",
                          error ? error.message() : SystemErrorText(errno)));
      return;
    }
    ::unlink(probe.c_str());
    writable = true;
  });
  return writable && !save_failed;
}

void SaveRecord(const QuickCheckRecord& record) {
  // Nothing is written when the run changed nothing; the directory is made again in case it was
  // removed after the probe.
  if (!record.Changed() || !RecordsWritable()) return;
  const fs::path directory = RecordDirectory();
  std::error_code error;
  fs::create_directories(directory, error);
  std::string err;
  if (!WriteThroughRename(RecordFile(directory, record.project_dir()), Serialise(record), &err)) {
    // Only the first warning is printed, and it also stops later saves.
    WarnOnce(err);
  }
}
