#pragma once

#include <cstdint>
#include <string_view>

// How a GET for a file of a known length answers its Range field.
struct RangeAnswer {
  enum Kind {
    kWhole,          // 200 with the whole file
    kPartial,        // 206 with bytes [first, first + length)
    kUnsatisfiable,  // 416 with "Content-Range: bytes */<size>"
  };
  Kind kind = kWhole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// The answer for `range`, the value of a Range field, on a file of `size`
// bytes. A field that is not a well-formed "bytes=" range set is ignored (the
// whole file). One satisfiable range is sent alone. Several ranges are answered
// with the whole file, so that overlapping ranges never make the answer longer
// than the file; when none of them is satisfiable the answer is 416.
RangeAnswer AnswerRange(std::string_view range, std::uint64_t size);
