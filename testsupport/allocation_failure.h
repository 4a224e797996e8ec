#pragma once

#include <cstddef>

namespace testsupport {

// A test program that calls anything declared here gets this file's global
// operator new, which also serves the shared library: it counts its calls and
// can be told to throw std::bad_alloc at one of them, to show what a failed
// allocation leaves behind.

// Calls of the global operator new so far in this program.
std::size_t AllocationCount();

// Makes the `n`-th call of operator new from now on throw std::bad_alloc
// (whichever thread makes it); 0 makes none fail.
void FailAllocation(std::size_t n);

}  // namespace testsupport
