#include "JsonUnicodeWriter.h"

#include <memory>
#include <sstream>

#include "Utf8Repair.h"

JsonUnicodeWriter::JsonUnicodeWriter() {
  builder_["emitUTF8"] = Json::Value(true);
  builder_["indentation"] = Json::Value("");
  builder_["precisionType"] = Json::Value("significant");
  builder_["commentStyle"] = Json::Value("None");
}

// By value: the signature that dependents are built against.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::string JsonUnicodeWriter::write(Json::Value value) {
  const std::unique_ptr<Json::StreamWriter> writer(builder_.newStreamWriter());
  std::ostringstream stream;
  writer->write(value, &stream);
  stream << "\n";
  std::string text = std::move(stream).str();
  // With these settings jsoncpp writes everything outside the strings in ASCII
  // and copies the bytes 80..FF of keys and string values as they are, without
  // looking at them. So a byte outside ASCII in the text belongs to a string,
  // ASCII (the closing quote, an escape) ends any sequence it interrupts, and
  // repairing the whole text repairs each string on its own. A value read from
  // a request (a percent-decoded %FF, the lone surrogate that jsoncpp's reader
  // makes of "\uDEAA") must not make the line unreadable as UTF-8.
  if (kavo::IsWellFormedUtf8(text)) return text;
  return kavo::ReplaceIllFormedUtf8(text);
}
