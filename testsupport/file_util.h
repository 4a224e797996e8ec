#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Writes `content` to `file`, creating missing parent directories and replacing
// an existing file. Throws on failure: a test cannot go on without its fixture.
void WriteFile(const std::filesystem::path& file, const std::string& content);

// The whole content of `file` as bytes. Throws when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);

}  // namespace testsupport
