/*
 * Builds one-line reasons naming a file, the path written by QuotedName and the parts joined by ":
 * ".
 */
#include "path_reason.h"

#include "quoted_name.h"

std::string PathReason(const std::filesystem::path& path, std::string_view what) {
  std::string reason = QuotedName(path.native());
  return reason.append(": ").append(what);
}

std::string PathReason(const std::filesystem::path& path, std::string_view action,
                       std::string_view cause) {
  // The three-part reason is the two-part one with the cause appended.
  std::string reason = PathReason(path, action);
  return reason.append(": ").append(cause);
}
