#pragma once

// The traversal checks with the way they read the text chosen by the caller,
// so that the tests hold every way this machine offers to the same answers.
// AnalyzeUrlTraversal and HasPathTraversalPattern pick the fastest one; these
// are defined beside them in PathTraversal.cc and are for tests only.

#include <string_view>

#include "PathTraversal.h"

namespace PathTraversal {

// How the checks read a text: one byte at a time, or 64 bytes at a time with
// the AVX2 or the AVX-512 instructions (texts of 66 bytes or more; shorter ones
// are always read a byte at a time).
enum class TextReader { kBytes, kAvx2, kAvx512 };

// Whether this build and this CPU can read with `reader`.
bool CanReadWith(TextReader reader);

// AnalyzeUrlTraversal and HasPathTraversalPattern reading with `reader`, which
// CanReadWith must accept.
UrlSafetyStatus AnalyzeUrlTraversalWith(TextReader reader, std::string_view text);
bool HasPathTraversalPatternWith(TextReader reader, std::string_view text);

}  // namespace PathTraversal
