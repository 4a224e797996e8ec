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
// write() only reads the object, so one writer may serve several threads at
// once. The text is made directly from the value, without a jsoncpp stream
// writer, in an output buffer that each thread keeps for all its calls; it is
// checked for well-formed UTF-8 only when it holds bytes outside ASCII, and
// repaired only when it is not well-formed.
class JsonUnicodeWriter {
 public:
  // A writer with the settings above: every other setting of jsoncpp's own
  // writer keeps its default.
  JsonUnicodeWriter();

  // The text of `value` followed by "\n". Reports nothing of its own:
  // exceptions of jsoncpp or of allocation pass to the caller.
  std::string write(Json::Value value);

 private:
  // The settings as jsoncpp's stream writer takes them. write() no longer
  // reads them; they stay so that the object keeps the layout dependents were
  // built against.
  Json::StreamWriterBuilder builder_;
};
