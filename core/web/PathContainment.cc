// Lexical normalisation of a URL path and containment of a file path in a base
// directory.

#include "PathTraversal.h"

#include <system_error>
#include <vector>

namespace PathTraversal {

std::string NormalizeUrlPath(std::string_view path) {
  if (path.empty()) return "/";

  // Views into `path`: a segment is never copied until the result is joined.
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t separator = path.find_first_of("/\\", start);
    if (separator == std::string_view::npos) separator = path.size();
    const std::string_view segment = path.substr(start, separator - start);
    if (segment.empty() || segment == ".") {
      // Nothing to keep.
    } else if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(segment);
    }
    start = separator + 1;
  }

  if (kept.empty()) return "/";
  std::size_t length = 0;
  for (std::string_view segment : kept) length += 1 + segment.size();
  std::string normalized;
  normalized.reserve(length);
  for (std::string_view segment : kept) {
    normalized += '/';
    normalized += segment;
  }
  return normalized;
}

bool IsSafePath(const std::filesystem::path& root, const std::filesystem::path& requested) {
  try {
    std::error_code ec;
    const std::filesystem::path canonical_root = std::filesystem::weakly_canonical(root, ec);
    if (ec) return false;
    const std::filesystem::path canonical_request =
        std::filesystem::weakly_canonical(canonical_root / requested, ec);
    if (ec) return false;
    const std::filesystem::path relative = canonical_request.lexically_relative(canonical_root);
    return !relative.empty() && *relative.begin() != "..";
  } catch (...) {
    return false;
  }
}

}  // namespace PathTraversal
