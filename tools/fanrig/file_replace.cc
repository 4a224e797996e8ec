#include "file_replace.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "file_descriptor.h"
#include "path_reason.h"
#include "system_error_text.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryMarker = ".fanrig-";
constexpr std::size_t kRandomLength = 6;
constexpr std::size_t kNameMax = 255;

// A temporary file's name that is unlinked when the object goes, unless Keep()
// says that it has been renamed into place.
class TemporaryName {
 public:
  explicit TemporaryName(std::string name) : name_(std::move(name)) {}
  ~TemporaryName() {
    if (!kept_) ::unlink(name_.c_str());
  }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  const char* c_str() const { return name_.c_str(); }
  void Keep() { kept_ = true; }

 private:
  std::string name_;
  bool kept_ = false;
};

// Where a copy failed: errno and whether reading the source or writing the
// destination went wrong.
struct CopyFailure {
  int error = 0;
  bool reading = false;
};

// Writes all of `size` bytes, resuming after short writes and interruptions.
bool WriteAll(int fd, const char* data, std::size_t size, CopyFailure& failure) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = {errno, false};
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Copies everything readable from `in` to `out` through a buffer, from the
// current offsets on.
bool CopyThroughBuffer(int in, int out, CopyFailure& failure) {
  std::array<char, std::size_t{64} * 1024> buffer;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      failure = {errno, true};
      return false;
    }
    if (got == 0) return true;
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(got), failure)) return false;
  }
}

// Copies everything from `in` to `out` inside the kernel, falling back to a
// buffer where the file systems cannot do that (different file systems, no
// support, a file that reports no content although it has some).
bool CopyInKernel(int in, int out, off_t size, CopyFailure& failure) {
  off_t copied = 0;
  for (;;) {
    const ssize_t got =
        ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(1) << 30, 0);
    if (got > 0) {
      copied += got;
      continue;
    }
    if (got == 0 && copied >= size) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL &&
        errno != EBADF && errno != ETXTBSY && errno != EPERM) {
      // Which side failed is not told apart by copy_file_range: a full disk
      // or quota is the destination's, anything else is taken as the source's.
      failure = {errno, errno != ENOSPC && errno != EDQUOT && errno != EFBIG};
      return false;
    }
    // The offsets have moved by what was copied; the buffer goes on from there.
    return CopyThroughBuffer(in, out, failure);
  }
}

// Pattern for mkstemp: ".<name>.fanrig-XXXXXX" beside `destination`, the name
// shortened where needed so that the whole file name stays within NAME_MAX.
std::string TemporaryPattern(const fs::path& destination) {
  std::string name = destination.filename().string();
  const std::size_t room = kNameMax - 1 - kTemporaryMarker.size() - kRandomLength;
  if (name.size() > room) name.resize(room);
  const fs::path directory = destination.parent_path();
  const std::string prefix = directory.empty() ? std::string() : (directory / "").string();
  return prefix + "." + name + std::string(kTemporaryMarker) + std::string(kRandomLength, 'X');
}

bool IsAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

StagedCopy::~StagedCopy() {
  if (out_ >= 0) ::close(out_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

StagedCopy::StagedCopy(StagedCopy&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      out_(std::exchange(other.out_, -1)),
      durable_(other.durable_),
      out_of_space_(other.out_of_space_) {}

bool StagedCopy::Stage(const fs::path& source, const fs::path& destination,
                       const ReplaceOptions& options, std::string* err) {
  destination_ = destination;
  durable_ = options.durable;
  out_of_space_ = false;
  const auto fail_reading = [&](int error) {
    *err = PathReason(source, "cannot read", SystemErrorText(error));
    return false;
  };
  const auto fail_writing = [&](int error) {
    out_of_space_ = error == ENOSPC || error == EDQUOT;
    *err = PathReason(destination, "cannot write", SystemErrorText(error));
    return false;
  };

  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) return fail_reading(errno);
  struct stat source_status {};
  if (::fstat(in.get(), &source_status) != 0) return fail_reading(errno);
  if (!S_ISREG(source_status.st_mode)) {
    return fail_reading(S_ISDIR(source_status.st_mode) ? EISDIR : EINVAL);
  }

  std::string pattern = TemporaryPattern(destination);
  FileDescriptor out(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!out.valid()) return fail_writing(errno);
  TemporaryName temporary(pattern);

  CopyFailure failure;
  if (!CopyInKernel(in.get(), out.get(), source_status.st_size, failure)) {
    return failure.reading ? fail_reading(failure.error) : fail_writing(failure.error);
  }
  // The content is the one compared only if the source stayed the same file
  // from the comparison until after the copy.
  struct stat after_copy {};
  const bool same =
      options.previous != nullptr && FileIdentity(source_status) == options.previous->source &&
      ::fstat(in.get(), &after_copy) == 0 && FileIdentity(after_copy) == options.previous->source;

  const mode_t mode = source_status.st_mode & 07777;
  // mkstemp made the file 0600: only another mode needs a change.
  if (mode != 0600 && ::fchmod(out.get(), mode) != 0) return fail_writing(errno);
  if (same) {
    const timespec times[2] = {{0, UTIME_OMIT}, options.previous->modified};
    if (::futimens(out.get(), times) != 0) return fail_writing(errno);
  }
  // Only starts the writing: the disk works on it while the next copy is
  // made, and Commit()'s flush then finds little left to wait for. A
  // failure here is seen again by that flush.
  if (durable_) ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  out_ = out.Release();
  temporary.Keep();
  temporary_ = pattern;
  return true;
}

bool StagedCopy::Commit(std::string* err, int* replaced) {
  TemporaryName temporary(std::exchange(temporary_, std::string()));
  const auto fail_writing = [&](int error) {
    *err = PathReason(destination_, "cannot write", SystemErrorText(error));
    return false;
  };
  FileDescriptor out(std::exchange(out_, -1));
  if (durable_ && ::fsync(out.get()) != 0) return fail_writing(errno);
  if (const int error = out.Close(); error != 0) return fail_writing(error);
  FileDescriptor previous(
      replaced == nullptr ? -1 : ::open(destination_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (::rename(temporary.c_str(), destination_.c_str()) != 0) return fail_writing(errno);
  temporary.Keep();
  if (replaced != nullptr) *replaced = previous.Release();
  return true;
}

bool ReplaceFileWithCopy(const fs::path& source, const fs::path& destination,
                         const ReplaceOptions& options, std::string* err) {
  StagedCopy copy;
  return copy.Stage(source, destination, options, err) && copy.Commit(err);
}

bool ReplaceWithLink(const fs::path& target, const fs::path& destination, std::string* err) {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const auto fail = [&](int error) {
    *err = PathReason(destination, "cannot write", SystemErrorText(error));
    return false;
  };
  std::string name = TemporaryPattern(destination);
  const std::size_t random_at = name.size() - kRandomLength;
  // symlink(2) has no mkstemp: a name already taken is drawn again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<unsigned char, kRandomLength> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
      return fail(errno);
    }
    for (std::size_t i = 0; i < kRandomLength; ++i) {
      name[random_at + i] = kAlphabet[random[i] % kAlphabet.size()];
    }
    if (::symlink(target.c_str(), name.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return fail(errno);
    }
    TemporaryName temporary(name);
    if (::rename(name.c_str(), destination.c_str()) != 0) return fail(errno);
    temporary.Keep();
    return true;
  }
  return fail(EEXIST);
}

bool IsTemporaryName(std::string_view name) {
  const std::size_t tail = kTemporaryMarker.size() + kRandomLength;
  if (name.size() < 2 + tail || name.size() > kNameMax || name.front() != '.') return false;
  const std::string_view marker = name.substr(name.size() - tail, kTemporaryMarker.size());
  if (marker != kTemporaryMarker) return false;
  for (const char c : name.substr(name.size() - kRandomLength)) {
    if (!IsAlphanumeric(c)) return false;
  }
  return true;
}

void RemoveLeftoverTemporaries(const fs::path& directory) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  const int directory_fd = ::dirfd(listing);
  // The stream is this function's own: readdir races only on a shared one.
  while (const dirent* entry = ::readdir(listing)) {  // NOLINT(concurrency-mt-unsafe)
    if (!IsTemporaryName(entry->d_name)) continue;
    struct stat status {};
    if (::fstatat(directory_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only a regular file can be a temporary that a killed run left; an entry
    // that merely looks like one is somebody else's and stays.
    if (S_ISREG(status.st_mode)) ::unlinkat(directory_fd, entry->d_name, 0);
  }
}
