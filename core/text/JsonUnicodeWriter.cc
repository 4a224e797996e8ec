#include "JsonUnicodeWriter.h"

#include <memory>
#include <sstream>

JsonUnicodeWriter::JsonUnicodeWriter() {
  builder_["emitUTF8"] = Json::Value(true);
  builder_["indentation"] = Json::Value("");
  builder_["precisionType"] = Json::Value("significant");
  builder_["commentStyle"] = Json::Value("None");
}

std::string JsonUnicodeWriter::write(Json::Value value) {
  const std::unique_ptr<Json::StreamWriter> writer(builder_.newStreamWriter());
  std::ostringstream stream;
  writer->write(value, &stream);
  stream << "\n";
  return std::move(stream).str();
}
