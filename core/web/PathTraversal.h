#pragma once

// URL path safety: percent-decoding of URL text, detection of directory
// traversal in plain or percent-encoded form, lexical normalisation of a URL
// path, and containment of a requested file path in a base directory.
//
// Text is taken as bytes: no character encoding is assumed, and only '%', the
// hexadecimal digits, '.', '/' and the backslash have a meaning. No function
// keeps state; all may run on any number of threads at once.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace PathTraversal {

// How a URL relates to directory traversal.
enum class UrlSafetyStatus : int {
  Safe = 0,              // no traversal pattern, neither as written nor after one decoding
  LiteralTraversal = 1,  // the text as written (backslashes read as '/') already climbs up
  EvasiveTraversal = 2,  // the climb shows only after one percent-decoding
};

// The traversal-pattern test on the bytes exactly as given: true when `text` is
// "..", begins with "../", contains "/../" or ends with "/..". Only '/' separates
// here (a backslash is an ordinary byte) and nothing is decoded. Dots that belong
// to a longer name ("...", "..a", "a..") never match. One forward pass; allocates
// nothing and cannot fail.
inline bool InlineHasTraversalPattern(std::string_view text) noexcept {
  const std::size_t n = text.size();
  if (n < 3) return text == "..";
  if (text.substr(0, 3) == "../") return true;
  for (std::size_t slash = text.find('/'); slash != std::string_view::npos && n - slash >= 4;
       slash = text.find('/', slash + 1)) {
    if (text.substr(slash, 4) == "/../") return true;
  }
  return text.substr(n - 3) == "/..";
}

// `text` after one pass of percent-decoding: each '%' followed by two
// hexadecimal digits becomes the byte they spell; every other byte, including a
// '%' without two digits after it, is copied unchanged. Decodes exactly one
// level ("%252e" gives "%2e"), never validates the decoded bytes (a "%00" gives
// a zero byte), and never returns more bytes than it was given.
std::string UrlDecode(std::string_view text);

// Whether `text`, decoded once and with every backslash read as '/', holds a
// traversal pattern. False for an empty text and for a traversal encoded twice.
// Reads the text once, decoding on the fly; allocates nothing and cannot fail.
bool HasPathTraversalPattern(std::string_view text);

// Classifies `text`: LiteralTraversal when the text as written (backslashes read
// as '/') climbs up, EvasiveTraversal when it climbs up only after one
// percent-decoding, Safe otherwise. Not Safe exactly when HasPathTraversalPattern
// is true. Reads the text once, decoding on the fly, and allocates nothing.
// Throws std::logic_error for a view with a null data pointer and a non-zero
// length.
UrlSafetyStatus AnalyzeUrlTraversal(std::string_view text);

// The member's name ("Safe", "LiteralTraversal", "EvasiveTraversal"), or
// "Unknown??" for a value outside the enumeration.
std::string ToString(UrlSafetyStatus status);

// The path of a URL rewritten by text rules alone: '/' and backslash both
// separate, empty and "." segments are dropped, and ".." drops the segment before
// it but never climbs above the root. The result is "/" or a sequence of "/"
// followed by a segment that is neither empty, ".", "..", nor holds a separator;
// normalising it again changes nothing. Decodes nothing ("%2e%2e" is an ordinary
// name) and splits off no query or fragment. Rejects no input.
std::string NormalizeUrlPath(std::string_view path);

// Symbolic links that IsSafePath and OpenInRoot follow for one request; one
// more counts as a loop.
inline constexpr int kMaxLinkHops = 40;

// Whether `requested`, joined below `root` (an absolute `requested` replaces
// the root), resolves on the file system to `root` itself or to a place below
// it, with symbolic links followed on both sides and missing trailing elements
// taken as they are written. Compares by path element, so "/srv/www2" is not
// inside "/srv/www". Every symbolic link on the way is judged where it stands,
// before a ".." after it applies, and a link whose target does not exist yet is
// judged by where it points: "link/../x" names x beside the link's target, as
// the kernel reads it, and a caller that creates the file stays inside the root.
// A missing name that is not a link is taken as written ("missing/../x" is
// "x"). More than kMaxLinkHops links on the way count as a loop.
// A `root` or `requested` that holds a NUL byte gives false: the file system
// would read only the text before it, which is not what was judged.
// Fails closed: any error while resolving (a directory that may not be
// searched, a loop of links, an allocation failure) gives false; never throws.
// Caches nothing: the answer reflects the file system at the moment of the
// call, so a link changed afterwards may lead elsewhere.
bool IsSafePath(const std::filesystem::path& root, const std::filesystem::path& requested);

// Opens the file that `requested` names inside the directory `root_fd`, with
// the `flags` and `mode` of open(2), and returns a new descriptor that the
// caller owns; or returns -1 with `ec` set. `root_fd` stays open.
//
// Use it for anything that reads or writes the requested file: resolution and
// opening happen in one step, on descriptors, so a directory swapped for a link
// between a check and the open cannot lead out of the root. IsSafePath only
// answers for the moment of its call.
//
// On a file system that does not change meanwhile, the answer agrees with
// IsSafePath: where IsSafePath(root, requested) is true and open(2) of the
// joined path finds a file, this opens that very file; where it is false, this
// refuses. Links are followed where they stand, as the kernel follows them, and
// a ".." applies to where the walk came from. As for IsSafePath, an absolute
// request or link target is a path from the system's root, not from `root_fd`:
// a link to the root's own absolute path, or below it, is followed, and the
// walk may go up out of the root and back in ("../www/index.html" for a root
// named www). Outside the root the walk only reads names and link texts; it
// opens nothing until it is back at the root's own directory (the same device
// and inode as `root_fd`). A missing name ends the walk as it ends open(2),
// even where IsSafePath lets a ".." after it cancel it ("missing/../x").
//
// Errors:
//   EXDEV         the request ends outside the root.
//   ELOOP         more than kMaxLinkHops links, or O_NOFOLLOW and a final link.
//   EINVAL        the request holds a NUL byte (the system would read less of
//                 it than was given).
//   ENOENT        a name on the way is missing, or O_CREAT meets a link whose
//                 target is missing: a link never creates its target.
//   ENAMETOOLONG  the request is longer than a path may be.
//   others        the system's own code (EACCES, ENOTDIR, EEXIST, ...).
// O_CREAT creates the final name only inside the root. An empty request, like
// ".", names the root itself.
//
// Uses openat2 with RESOLVE_BENEATH where the kernel offers it, and a walk one
// name at a time otherwise or where openat2 refuses what is allowed here (a
// way up and back, an absolute link inside the root, O_CREAT without O_EXCL).
int OpenInRoot(int root_fd, const std::filesystem::path& requested, int flags, mode_t mode,
               std::error_code& ec) noexcept;

// As above, for the directory `root` (a link is followed to its target), which
// is opened for the call and closed again.
int OpenInRoot(const std::filesystem::path& root, const std::filesystem::path& requested, int flags,
               mode_t mode, std::error_code& ec) noexcept;

}  // namespace PathTraversal
