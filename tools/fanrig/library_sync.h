#pragma once

#include <filesystem>
#include <string>

// Copies every shared library (a regular file, or a link to one, named "*.so")
// lying directly in `source` into `destination` when the destination has no file
// of that name or one whose SHA-256 differs; an identical library is not written.
// Creates `destination` with its parents when missing. Draws a progress bar.
// Returns false at the first failure, with the reason in `err` as one line
// naming the file concerned; copies made before it stay. Never throws.
bool CheckSOAndCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
                    std::string* err);
