#pragma once

// jsoncpp's own stream writer with the settings JsonUnicodeWriter writes by:
// the text write() must give before any repair, for its tests and its fuzz
// target.

#include <json/json.h>

#include <string>

namespace jsoncpp_text {

// The text of `value` as jsoncpp writes it, followed by "\n".
inline std::string Of(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  builder["indentation"] = "";
  builder["precisionType"] = "significant";
  builder["commentStyle"] = "None";
  return Json::writeString(builder, value) + "\n";
}

}  // namespace jsoncpp_text
