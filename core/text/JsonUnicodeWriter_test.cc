#include "JsonUnicodeWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

Json::Value ObjectWithArray() {
  Json::Value value;
  value["a"].append(1);
  value["a"].append(2);
  return value;
}

Json::Value NestedObject() {
  Json::Value value;
  value["name"] = "x";
  value["list"] = Json::Value(Json::arrayValue);
  value["n"]["inner"] = false;
  return value;
}

TEST(JsonUnicodeWriterTest, WritesCompactUtf8TextEndingInOneLineFeed) {
  struct Case {
    const char* name;
    Json::Value value;
    std::string text;
  };
  const Case cases[] = {
      {"null", Json::Value(), "null\n"},
      {"empty object", Json::Value(Json::objectValue), "{}\n"},
      {"empty array", Json::Value(Json::arrayValue), "[]\n"},
      {"object with array", ObjectWithArray(), "{\"a\":[1,2]}\n"},
      {"nested, no blanks", NestedObject(),
       "{\"list\":[],\"n\":{\"inner\":false},\"name\":\"x\"}\n"},
      {"e acute as UTF-8", Json::Value("caf\u00e9"), "\"caf\xC3\xA9\"\n"},
      {"outside the BMP", Json::Value("\U0001F600"), "\"\xF0\x9F\x98\x80\"\n"},
      {"line feed escaped", Json::Value("a\nb\r"), "\"a\\nb\\r\"\n"},
      {"control escaped", Json::Value("\x01"), "\"\\u0001\"\n"},
      {"significant digits", Json::Value(1e-20), "9.9999999999999995e-21\n"},
      {"short double", Json::Value(123456.789), "123456.789\n"},
      {"largest unsigned", Json::Value(Json::UInt64{18446744073709551615ULL}),
       "18446744073709551615\n"},
  };
  JsonUnicodeWriter writer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = writer.write(c.value);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.find('\n'), text.size() - 1);
  }
}

// Bytes that are not UTF-8 reach a value from requests (a percent-decoded
// %FF) and from jsoncpp's own reader (a "\uDEAA" escape becomes ED BA AA).
TEST(JsonUnicodeWriterTest, IllFormedBytesInKeysAndValuesBecomeReplacementCharacters) {
  Json::Value nested;
  nested["path"] = "/a%FF/\xFF";
  nested["list"].append("ok \xC3\xA9");
  nested["list"].append("\xE0\x80\x80");
  nested["list"][2]["k\xF4\x90\x80\x80"] = "cut \xE2\x82";

  Json::Value from_reader;
  const std::string document = R"({"\uDEAA":"x\uDC00"})";
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(
      reader->parse(document.data(), document.data() + document.size(), &from_reader, nullptr));

  struct Case {
    const char* name;
    Json::Value value;
    std::string text;
  };
  const Case cases[] = {
      {"value", Json::Value("\xFF"), "\"\xEF\xBF\xBD\"\n"},
      {"escapes around a cut sequence", Json::Value("\"\xC3\n"), "\"\\\"\xEF\xBF\xBD\\n\"\n"},
      {"nested keys and values", nested,
       "{\"list\":[\"ok \xC3\xA9\",\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\","
       "{\"k\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\":\"cut \xEF\xBF\xBD\"}],"
       "\"path\":\"/a%FF/\xEF\xBF\xBD\"}\n"},
      {"lone surrogates from the reader", from_reader,
       "{\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\":\"x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}\n"},
  };
  JsonUnicodeWriter writer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writer.write(c.value), c.text);
  }
}

TEST(JsonUnicodeWriterTest, CommentsAreLeftOut) {
  Json::Value plain = ObjectWithArray();
  Json::Value commented = plain;
  commented.setComment(std::string("// before"), Json::commentBefore);
  commented["a"].setComment(std::string("/* after */"), Json::commentAfterOnSameLine);
  commented["a"][0].setComment(std::string("// after"), Json::commentAfter);

  JsonUnicodeWriter writer;
  EXPECT_EQ(writer.write(commented), writer.write(plain));
}

TEST(JsonUnicodeWriterTest, OneWriterServesManyCalls) {
  JsonUnicodeWriter writer;
  EXPECT_EQ(writer.write(Json::Value(1)), "1\n");
  EXPECT_EQ(writer.write(Json::Value("\u00e9")), "\"\xC3\xA9\"\n");
  EXPECT_EQ(writer.write(Json::Value(1)), "1\n");
}

}  // namespace
