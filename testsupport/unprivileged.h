#pragma once

#include <functional>
#include <string>

namespace testsupport {

// The unprivileged user and group that permission tests run as: root ignores
// file permissions, so a denied access can only be shown by another user.
inline constexpr unsigned kNobodyId = 65534;

// Prefix that runs a shell command as that user.
inline const std::string kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// Runs `body` in a forked child that has dropped to the unprivileged user and
// returns its result (0..254), or -1 when the child could not drop privileges,
// the body threw, or the child did not exit normally. Paths the body touches must be reachable by
// that user (TempDir is world-searchable).
int RunAsNobody(const std::function<int()>& body);

}  // namespace testsupport
