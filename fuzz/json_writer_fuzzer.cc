// JsonUnicodeWriter on every document jsoncpp accepts: the text is one line
// (its only line feed is its last character) and reads back as an equal value.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "text/JsonUnicodeWriter.h"

namespace {

// True when jsoncpp's default reader accepts `text`; a document it refuses by
// an exception (nesting beyond its depth limit) counts as refused.
bool Parse(const std::string& text, Json::Value& value) {
  static const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const Json::Exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json::Value value;
  if (!Parse(std::string(reinterpret_cast<const char*>(data), size), value)) return 0;

  JsonUnicodeWriter writer;
  const std::string text = writer.write(value);
  KAVO_FUZZ_CHECK(!text.empty() && text.find('\n') == text.size() - 1);

  Json::Value again;
  KAVO_FUZZ_CHECK(Parse(text, again));
  KAVO_FUZZ_CHECK(again == value);
  return 0;
}
