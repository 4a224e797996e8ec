#include "JsonUnicodeWriter.h"

#include <gtest/gtest.h>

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
