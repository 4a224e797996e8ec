#pragma once

// Shared by the tests and the fuzzers: the form every normalised URL path has.

#include <cstddef>
#include <string_view>

namespace PathTraversal::test_support {

// True for "/" alone, or "/" + segment repeated, with no segment empty, "." or
// ".." and none holding a backslash.
inline bool HasNormalForm(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find('\\') != std::string_view::npos) {
      return false;
    }
    start = slash + 1;
  }
  return true;
}

}  // namespace PathTraversal::test_support
