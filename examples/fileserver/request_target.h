#pragma once

#include <string>
#include <string_view>

// The path to look up for a request target, without its query: the target
// itself in origin form ("/a/b?q"), or the path of an absolute URL
// ("http://host/a/b?q", whose host is not looked at). False with a one-line
// reason in `reason` for a target of any other form, and for one holding a '#',
// which a client never sends: what follows it would otherwise be cut off and
// the request answered for a path that was not asked for.
bool PathOfTarget(std::string_view target, std::string_view& path, std::string* reason);

// The target as the log records it: as received, without its query.
std::string_view LoggedTarget(std::string_view target);
