#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

// A SHA-256 digest computed from data handed over piece by piece.
class SHA256Stream {
 public:
  SHA256Stream();

  // Adds `size` bytes at `data`. False when the digest library fails (also
  // when it failed to start).
  bool Update(const void* data, std::size_t size);

  // The digest of everything added, as 64 lowercase hexadecimal digits; the
  // empty string when the digest library fails. Call once.
  std::string Finish();

 private:
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
  bool ok_ = false;
};

// SHA-256 of the whole content of `file` as 64 lowercase hexadecimal digits.
// Returns the empty string when the file cannot be opened, when reading fails
// part-way (a partial digest is never returned) or when the digest library fails.
std::string CalculateSHA256(const std::filesystem::path& file);

// As CalculateSHA256(file); on failure `err` holds "<file>: cannot read:
// <reason>" or "<file>: cannot hash: <reason>".
std::string CalculateSHA256(const std::filesystem::path& file, std::string* err);

// SHA-256 of everything read from the open descriptor `fd` from its current
// offset to the end, as CalculateSHA256 writes it. `file` names it in `err`.
// Returns the empty string on failure. Safe to call from several threads at once.
std::string SHA256OfDescriptor(int fd, const std::filesystem::path& file, std::string* err);
