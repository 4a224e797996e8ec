/*
 * Computes SHA-256 digests with the OpenSSL EVP interface. SHA256Stream feeds data to one digest
 * context and keeps a sticky ok_ flag, so any library failure shows up as an empty Finish result.
 * SHA256OfDescriptor reads a descriptor to its end in 1 MiB chunks, and CalculateSHA256 opens a
 * file and hands it over. The overload without `err` drops the reason.
 */
#include "sha256.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "file_descriptor.h"
#include "path_reason.h"
#include "system_error_text.h"

namespace {

// Large reads keep the system calls few; the digest itself is the cost.
constexpr std::size_t kChunkSize = 1 << 20;

std::string ReadFailure(const std::filesystem::path& file, int error) {
  return PathReason(file, "cannot read", SystemErrorText(error));
}

std::string HashFailure(const std::filesystem::path& file) {
  return PathReason(file, "cannot hash: the digest library failed");
}

}  // namespace

// context_ is declared before ok_, so it is already built when ok_ tests it. ok_ is false if
// allocation or init fails.
SHA256Stream::SHA256Stream()
    : context_(EVP_MD_CTX_new()),
      ok_(context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1) {}

bool SHA256Stream::Update(const void* data, std::size_t size) {
  ok_ = ok_ && EVP_DigestUpdate(context_.get(), data, size) == 1;
  return ok_;
}

std::string SHA256Stream::Finish() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) return {};
  // A second Finish then returns the empty string.
  ok_ = false;
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(std::size_t{2} * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so byte 0xa5 gives "a5". SHA-256's 32 bytes give 64 digits.
    text += kHexDigits[digest[i] >> 4];
    text += kHexDigits[digest[i] & 0x0f];
  }
  return text;
}

std::string SHA256OfDescriptor(int fd, const std::filesystem::path& file, std::string* err) {
  SHA256Stream stream;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The buffer is left uninitialized because read fills it before it is used.
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kChunkSize);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), kChunkSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      // A digest of only part of the file must never pass for the file's digest.
      *err = ReadFailure(file, errno);
      return {};
    }
    // End of file. An empty file yields the digest of no data.
    if (got == 0) break;
    if (!stream.Update(buffer.get(), static_cast<std::size_t>(got))) {
      *err = HashFailure(file);
      return {};
    }
  }
  std::string digest = stream.Finish();
  if (digest.empty()) *err = HashFailure(file);
  return digest;
}

std::string CalculateSHA256(const std::filesystem::path& file, std::string* err) {
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    *err = ReadFailure(file, errno);
    return {};
  }
  return SHA256OfDescriptor(fd.get(), file, err);
}

std::string CalculateSHA256(const std::filesystem::path& file) {
  std::string err;
  return CalculateSHA256(file, &err);
}
