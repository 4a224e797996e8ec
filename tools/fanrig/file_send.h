#pragma once

#include <cstdint>

// Sends up to `size` bytes of the file `in`, from `offset` on, to `out` inside
// the kernel (sendfile), without copying them through this process; `in`'s
// own offset does not move. Returns how many bytes were sent, in order from
// `offset`: all of them, or fewer when `out` does not take them this way (a
// file opened for appending, an output without splice support: EINVAL,
// ENOSYS) or a send fails. The caller writes the rest in the ordinary way,
// which then meets the same output, and the same error, as it would have.
std::uint64_t SendFileRange(int in, std::uint64_t offset, std::uint64_t size, int out);
