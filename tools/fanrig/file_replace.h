#pragma once

#include <filesystem>
#include <system_error>

// Copies the content of `source` (following symbolic links) to `destination` by
// way of a temporary file in the destination's directory that is then renamed
// over it, so `destination` is only ever the old file or the complete new one: a
// process that has the old file mapped keeps its copy, and a copy that fails
// part-way (disk full) leaves no truncated file and no temporary behind. The new
// file takes the source's permission bits. A symbolic link at `destination` is
// itself replaced; what it points to is not written. Returns false and sets
// `error` on failure.
bool ReplaceFileWithCopy(const std::filesystem::path& source,
                         const std::filesystem::path& destination, std::error_code& error);
