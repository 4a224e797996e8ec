/*
 * Turns a request target into the path to look up. A target in origin form is used as it is, an
 * absolute http or https URL gives the part after its authority, and anything else is refused with
 * a reason. LoggedTarget removes the query, and the log uses it as well.
 */
#include "request_target.h"

#include <algorithm>
#include <array>

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
           return p == t || (p >= 'a' && p <= 'z' && p == (t | 0x20));
         });
}

}  // namespace

bool PathOfTarget(std::string_view target, std::string_view& path, std::string* reason) {
  if (target.find('#') != std::string_view::npos) {
    *reason = "Bad Request: a '#' in the target";
    return false;
  }
  const std::string_view without_query = LoggedTarget(target);
  // This tests the text after the query is removed, so "/a?b" gives "/a".
  if (!without_query.empty() && without_query.front() == '/') {
    path = without_query;
    return true;
  }
  for (const std::string_view scheme : std::array<std::string_view, 2>{"http://", "https://"}) {
    if (!StartsWithNoCase(without_query, scheme)) continue;
    const std::string_view rest = without_query.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (authority.empty() || authority.find('@') != std::string_view::npos) {
      *reason = "Bad Request: an absolute URL without a host, or with user information";
      return false;
    }
    path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    return true;
  }
  *reason = "Bad Request: the target is neither a path nor an absolute http URL";
  return false;
}

std::string_view LoggedTarget(std::string_view target) {
  return target.substr(0, target.find('?'));
}
