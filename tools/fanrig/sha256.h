#pragma once

#include <filesystem>
#include <string>

// SHA-256 of the whole content of `file` as 64 lowercase hexadecimal digits.
// Returns the empty string when the file cannot be opened, when reading fails
// part-way (a partial digest is never returned) or when the digest library fails.
std::string CalculateSHA256(const std::filesystem::path& file);
