#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Serves the file that the URL path `url_path` names below the directory
// `root`, the way a web server should: decode it once, refuse it when it holds
// a traversal in any form, and open it inside the root in one step, so that no
// link, ".." or swap on the way can lead out. Writes the file's bytes to
// standard output and returns true; or returns false with the reason in `err`.
bool ServeFile(const std::filesystem::path& root, std::string_view url_path, std::string* err);
