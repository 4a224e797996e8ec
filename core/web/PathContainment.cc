// Lexical normalisation of a URL path and containment of a file path in a base
// directory.

#include "PathTraversal.h"

#include <system_error>
#include <utility>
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

namespace {

namespace fs = std::filesystem;

// Link hops followed by hand before a request counts as a loop of links.
constexpr int kMaxLinkHops = 40;

// `path` resolved like weakly_canonical, except that a symbolic link whose
// target does not exist is followed too. weakly_canonical keeps such a link as
// a plain missing name, so a dangling link inside the root that points outside
// would look inside, and a caller creating the file would write outside.
// Sets `ec` on any error.
fs::path ResolveFollowingDanglingLinks(fs::path path, std::error_code& ec) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    path = fs::weakly_canonical(path, ec);
    if (ec) return {};
    // An existing path is fully canonical; only a missing one can hold a
    // dangling link, and then only as its first missing element.
    if (fs::exists(path, ec)) return path;
    if (ec) return {};

    fs::path prefix;
    auto element = path.begin();
    for (; element != path.end(); ++element) {
      const fs::path candidate = prefix / *element;
      const fs::file_status status = fs::symlink_status(candidate, ec);
      if (status.type() == fs::file_type::not_found) {
        ec.clear();
        return path;
      }
      if (ec) return {};
      if (fs::is_symlink(status)) break;
      prefix = candidate;
    }
    if (element == path.end()) return path;

    const fs::path target = fs::read_symlink(prefix / *element, ec);
    if (ec) return {};
    fs::path next = target.is_absolute() ? target : prefix / target;
    for (++element; element != path.end(); ++element) next /= *element;
    path = std::move(next);
  }
  ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return {};
}

}  // namespace

bool IsSafePath(const std::filesystem::path& root, const std::filesystem::path& requested) {
  try {
    std::error_code ec;
    const fs::path canonical_root = fs::weakly_canonical(root, ec);
    if (ec) return false;
    const fs::path canonical_request =
        ResolveFollowingDanglingLinks(canonical_root / requested, ec);
    if (ec) return false;
    const fs::path relative = canonical_request.lexically_relative(canonical_root);
    return !relative.empty() && *relative.begin() != "..";
  } catch (...) {
    return false;
  }
}

}  // namespace PathTraversal
