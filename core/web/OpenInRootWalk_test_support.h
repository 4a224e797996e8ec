#pragma once

// For the tests: OpenInRoot's own walk, which answers where openat2 is missing
// or refuses, called without trying openat2 first, so that it is checked on
// every request whatever the kernel offers.

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace PathTraversal {

// OpenInRoot(root_fd, requested, flags, mode, ec), always by the walk.
int OpenInRootByWalk(int root_fd, const std::filesystem::path& requested, int flags, mode_t mode,
                     std::error_code& ec) noexcept;

}  // namespace PathTraversal
