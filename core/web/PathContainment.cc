// Lexical normalisation of a URL path and containment of a file path in a base
// directory.

#include "PathTraversal.h"

#include <algorithm>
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

// Pushes the elements of `path` below its root onto `pending`, so that the
// first element is walked next.
void PushElements(const fs::path& path, std::vector<fs::path>& pending) {
  const fs::path relative = path.relative_path();
  const std::vector<fs::path> elements(relative.begin(), relative.end());
  pending.insert(pending.end(), elements.rbegin(), elements.rend());
}

// The absolute `path` resolved one element at a time, the way the kernel walks
// it: every symbolic link is followed where it stands, before any ".." after it
// applies, also a link whose target does not exist. Such a link is a plain
// missing name to weakly_canonical, which then cancels "link/.." as text; once
// the target appears, the same request climbs from the target's parent. Names
// that do not exist are taken as written, and a ".." after one of them removes
// it. Sets `ec` on any error other than a missing name, and on a loop of links.
fs::path ResolveWalkingLinks(const fs::path& path, std::error_code& ec) {
  std::vector<fs::path> pending;
  PushElements(path, pending);
  fs::path current = path.root_path();
  std::size_t depth = 0;     // names in `current`
  std::size_t existing = 0;  // leading names of `current` that exist
  int hops = 0;
  while (!pending.empty()) {
    const fs::path element = std::move(pending.back());
    pending.pop_back();
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (depth > 0) {
        current = current.parent_path();
        --depth;
        existing = std::min(existing, depth);
      }
      continue;
    }
    fs::path next = current / element;
    // Below a missing name nothing exists, so there is nothing to ask.
    if (existing == depth) {
      const fs::file_status status = fs::symlink_status(next, ec);
      if (status.type() == fs::file_type::not_found) {
        ec.clear();
      } else if (ec) {
        return {};
      } else if (fs::is_symlink(status)) {
        if (++hops > kMaxLinkHops) {
          ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
          return {};
        }
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) return {};
        if (target.is_absolute()) {
          current = target.root_path();
          depth = 0;
          existing = 0;
        }
        PushElements(target, pending);
        continue;
      } else {
        ++existing;
      }
    }
    current = std::move(next);
    ++depth;
  }
  return current;
}

// The kernel and the C library end a name at its first NUL byte, so a path that
// holds one names a different place from the one it spells.
bool HoldsNul(const fs::path& path) noexcept {
  return path.native().find('\0') != fs::path::string_type::npos;
}

}  // namespace

bool IsSafePath(const std::filesystem::path& root, const std::filesystem::path& requested) {
  if (HoldsNul(root) || HoldsNul(requested)) return false;
  try {
    std::error_code ec;
    const fs::path absolute_root = fs::absolute(root, ec);
    if (ec) return false;
    const fs::path canonical_root = fs::weakly_canonical(absolute_root, ec);
    if (ec) return false;
    const fs::path canonical_request = ResolveWalkingLinks(canonical_root / requested, ec);
    if (ec) return false;
    const fs::path relative = canonical_request.lexically_relative(canonical_root);
    return !relative.empty() && *relative.begin() != "..";
  } catch (...) {
    return false;
  }
}

}  // namespace PathTraversal
