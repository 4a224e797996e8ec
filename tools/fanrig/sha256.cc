#include "sha256.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <system_error>

#include "file_descriptor.h"

namespace {

// Releases a digest context with the library's own function.
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// Large reads keep the system calls few; the digest itself is the cost.
constexpr std::size_t kChunkSize = 1 << 20;

std::string ReadFailure(const std::filesystem::path& file, int error) {
  return file.string() + ": cannot read: " + std::generic_category().message(error);
}

std::string HashFailure(const std::filesystem::path& file) {
  return file.string() + ": cannot hash: the digest library failed";
}

}  // namespace

std::string SHA256OfDescriptor(int fd, const std::filesystem::path& file, std::string* err) {
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    *err = HashFailure(file);
    return {};
  }

  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kChunkSize);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), kChunkSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      // A digest of only part of the file must never pass for the file's digest.
      *err = ReadFailure(file, errno);
      return {};
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(got)) != 1) {
      *err = HashFailure(file);
      return {};
    }
  }

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
    *err = HashFailure(file);
    return {};
  }

  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    text += kHexDigits[digest[i] >> 4];
    text += kHexDigits[digest[i] & 0x0f];
  }
  return text;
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
