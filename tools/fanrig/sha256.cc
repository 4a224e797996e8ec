#include "sha256.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>

namespace {

// Releases a digest context with the library's own function.
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

constexpr std::size_t kChunkSize = 4096;

}  // namespace

std::string CalculateSHA256(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return {};

  DigestContext context(EVP_MD_CTX_new());
  if (!context) return {};
  if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};

  std::array<char, kChunkSize> buffer;
  for (;;) {
    in.read(buffer.data(), buffer.size());
    // A failed read before the end of the file would leave a digest of only
    // part of it, which must never pass for the file's digest.
    if (in.bad()) return {};
    const std::streamsize delivered = in.gcount();
    if (delivered > 0 &&
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(delivered)) != 1) {
      return {};
    }
    if (!in) {
      if (in.eof()) break;
      return {};
    }
  }

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return {};

  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    text += kHexDigits[digest[i] >> 4];
    text += kHexDigits[digest[i] & 0x0f];
  }
  return text;
}
