// JsonUnicodeWriter on every document jsoncpp accepts, raw bytes that are not
// UTF-8 and escapes of lone surrogates included: the text is one line (its only
// line feed is its last character) and well-formed UTF-8; it is jsoncpp's own
// text with every ill-formed subpart replaced, and so unchanged when every
// string is well-formed; and it reads back as the value with each key and
// string repaired on its own.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "text/JsonUnicodeWriter.h"
#include "text/JsoncppText_test_support.h"
#include "text/TextbookUtf8_test_support.h"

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

// `value` with every key and string repaired by the textbook rules. False when
// two keys of one object come out alike, since the writer then writes both.
bool Repaired(const Json::Value& value, Json::Value& repaired) {
  if (value.isString()) {
    repaired = textbook_utf8::ReplaceIllFormed(value.asString());
  } else if (value.isArray()) {
    repaired = Json::Value(Json::arrayValue);
    for (const Json::Value& element : value) {
      if (!Repaired(element, repaired.append(Json::Value()))) return false;
    }
  } else if (value.isObject()) {
    repaired = Json::Value(Json::objectValue);
    for (const std::string& key : value.getMemberNames()) {
      const std::string repaired_key = textbook_utf8::ReplaceIllFormed(key);
      if (repaired.isMember(repaired_key)) return false;
      if (!Repaired(value[key], repaired[repaired_key])) return false;
    }
  } else {
    repaired = value;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json::Value value;
  if (!Parse(std::string(reinterpret_cast<const char*>(data), size), value)) return 0;

  JsonUnicodeWriter writer;
  const std::string text = writer.write(value);
  KAVO_FUZZ_CHECK(!text.empty() && text.find('\n') == text.size() - 1);
  KAVO_FUZZ_CHECK(textbook_utf8::DecodesCompletely(text));

  const std::string reference = jsoncpp_text::Of(value);
  KAVO_FUZZ_CHECK(text == textbook_utf8::ReplaceIllFormed(reference));
  Json::Value repaired;
  const bool keys_distinct = Repaired(value, repaired);
  if (keys_distinct && repaired == value) KAVO_FUZZ_CHECK(text == reference);

  Json::Value again;
  KAVO_FUZZ_CHECK(Parse(text, again));
  if (keys_distinct) KAVO_FUZZ_CHECK(again == repaired);
  return 0;
}
