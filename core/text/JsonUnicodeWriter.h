#pragma once

#include <json/json.h>

#include <string>

// Writes jsoncpp values as compact JSON text on one line: no indentation, no
// blanks around ":" or after ",", characters outside ASCII as their UTF-8 bytes
// rather than \u escapes, floating-point numbers with significant-digit
// precision, comments left out. A line feed inside a string is written as the
// two characters \n, so the only line feed of the text is the one at its end.
//
// The text is always well-formed UTF-8. Bytes of a key or string value that do
// not form well-formed UTF-8 (stray bytes such as FF, overlong forms, the
// three-byte forms of surrogates, values above U+10FFFF, cut-off sequences)
// are written as U+FFFD, one for each maximal ill-formed subpart (see
// kavo::ReplaceIllFormedUtf8). Two keys that differ only in such bytes may
// therefore come out alike. Well-formed strings are written byte for byte.
//
// write() only reads the settings, so one writer may serve several threads at
// once as long as nothing else changes it. Each thread keeps one jsoncpp stream
// writer and one output buffer for all its calls (every JsonUnicodeWriter has
// the same settings), so a call makes neither anew; the text is checked for
// well-formed UTF-8 and repaired only when it is not.
class JsonUnicodeWriter {
 public:
  // A writer with the settings above; every other setting keeps jsoncpp's
  // default.
  JsonUnicodeWriter();

  // The text of `value` followed by "\n". Reports nothing of its own:
  // exceptions of jsoncpp or of allocation pass to the caller.
  std::string write(Json::Value value);

 private:
  Json::StreamWriterBuilder builder_;
};
