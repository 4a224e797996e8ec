#pragma once

#include <filesystem>
#include <string>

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
