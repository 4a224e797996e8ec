#include "file_compare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "file_descriptor.h"
#include "path_reason.h"
#include "sha256.h"
#include "system_error_text.h"

namespace fs = std::filesystem;

namespace {

// Blocks of a quarter MiB keep the system calls few and, two per thread, stay
// in the processor cache between the comparison and the digest; a changed file
// usually shows in the first.
constexpr std::size_t kBlockSize = 1 << 18;

std::string ReadFailure(const fs::path& file, int error) {
  return PathReason(file, "cannot read", SystemErrorText(error));
}

std::string HashFailure(const fs::path& file) {
  return PathReason(file, "cannot hash: the digest library failed");
}

// One file being read block by block into its digest.
class BlockReader {
 public:
  explicit BlockReader(const fs::path& file)
      : file_(file),
        fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)),
        block_(std::make_unique_for_overwrite<char[]>(kBlockSize)) {
    if (!fd_.valid() || ::fstat(fd_.get(), &before_) != 0) {
      err_ = ReadFailure(file_, errno);
      return;
    }
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }

  // Reads the next block, full unless the file ends in it. False with the
  // reason in err() when reading fails.
  bool Read() {
    if (!err_.empty()) return false;
    size_ = 0;
    while (size_ < kBlockSize) {
      const ssize_t got = ::read(fd_.get(), block_.get() + size_, kBlockSize - size_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        err_ = ReadFailure(file_, errno);
        return false;
      }
      if (got == 0) break;
      size_ += static_cast<std::size_t>(got);
    }
    return true;
  }

  // Adds the block just read to the digest. False with the reason in err().
  bool Hash() {
    if (stream_.Update(block_.get(), size_)) return true;
    err_ = HashFailure(file_);
    return false;
  }

  // Reads the rest of the file without hashing it. False when reading fails.
  bool Drain() {
    while (Read() && size_ > 0) {
    }
    return err_.empty();
  }

  // The digest and identity of the file read to its end, or the reason it failed.
  void Finish(std::string& digest, std::optional<FileIdentity>* identity) {
    digest = stream_.Finish();
    if (digest.empty()) {
      err_ = HashFailure(file_);
      return;
    }
    struct stat after {};
    if (identity && ::fstat(fd_.get(), &after) == 0 &&
        FileIdentity(before_) == FileIdentity(after)) {
      identity->emplace(after);
    }
  }

  const std::string& err() const { return err_; }
  const char* data() const { return block_.get(); }
  std::size_t size() const { return size_; }

 private:
  const fs::path& file_;
  FileDescriptor fd_;
  struct stat before_ {};
  std::unique_ptr<char[]> block_;
  std::size_t size_ = 0;
  SHA256Stream stream_;
  std::string err_;
};

}  // namespace

ContentCheck DigestFile(const fs::path& file) {
  ContentCheck check;
  BlockReader reader(file);
  while (reader.Read() && reader.size() > 0 && reader.Hash()) {
  }
  if (reader.err().empty()) reader.Finish(check.digest, &check.identity);
  check.err = reader.err();
  if (!check.err.empty()) check.digest.clear();
  return check;
}

ContentCheck CompareFiles(const fs::path& file, const fs::path& other, bool digests) {
  ContentCheck check;
  BlockReader first(file);
  BlockReader second(other);
  for (;;) {
    if (!first.Read()) {
      check.err = first.err();
      return check;
    }
    if (!second.Read()) {
      // The first file's own failure, further on, would have been seen first.
      check.err = first.Drain() ? second.err() : first.err();
      return check;
    }
    if (first.size() != second.size() ||
        std::memcmp(first.data(), second.data(), first.size()) != 0) {
      check.differ = true;
      return check;
    }
    if (first.size() == 0) break;
    if (!digests) continue;
    if (!first.Hash() || !second.Hash()) {
      check.err = first.err().empty() ? second.err() : first.err();
      return check;
    }
  }
  if (!digests) return check;
  first.Finish(check.digest, &check.identity);
  second.Finish(check.other_digest, &check.other_identity);
  check.err = first.err().empty() ? second.err() : first.err();
  if (!check.err.empty()) {
    check.digest.clear();
    check.other_digest.clear();
  }
  return check;
}
