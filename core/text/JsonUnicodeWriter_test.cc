/*
 * Checks that JsonUnicodeWriter::write gives the text jsoncpp_text::Of builds from jsoncpp's own
 * writer, with kavo::ReplaceIllFormedUtf8 applied on top. Hand-built values cover every kind of
 * value, with well-formed bytes only, and must match that text exactly. RandomValues produces
 * thousands of seeded values, ill-formed bytes included, and each must match the repaired text.
 * Fixed cases pin the exact bytes for compact layout, the final line feed, escapes, number
 * precision and replacement characters. Further tests show that comments are dropped and that one
 * writer object can serve many calls.
 */
#include "JsonUnicodeWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "JsoncppText_test_support.h"
#include "Utf8Repair.h"

namespace {

// Appending to the missing member "a" turns it into an array, giving the text {"a":[1,2]}.
Json::Value ObjectWithArray() {
  Json::Value value;
  value["a"].append(1);
  value["a"].append(2);
  return value;
}

// The keys are inserted out of order, so the expected text in the compact-text test shows the
// order jsoncpp lists them in: "list", "n", "name".
Json::Value NestedObject() {
  Json::Value value;
  value["name"] = "x";
  value["list"] = Json::Value(Json::arrayValue);
  value["n"]["inner"] = false;
  return value;
}

// The array's size becomes six, and the writer must agree with jsoncpp's text for the indices that
// were never assigned.
Json::Value ArrayWithHoles() {
  Json::Value value;
  value[2] = 1;  // indices 0 and 1 are not held
  value[5]["x"] = true;
  return value;
}

// Builds 200 wrappers, alternating between an array [inner, depth] on even depths and an object
// {"k": inner} on odd ones. Depth 0 gives ["leaf",0], and the outermost wrapper, depth 199, is an
// object.
Json::Value DeeplyNested() {
  Json::Value value = "leaf";
  for (int depth = 0; depth < 200; ++depth) {
    Json::Value outer;
    if (depth % 2 == 0) {
      outer.append(value);
      outer.append(depth);
    } else {
      outer["k"] = value;
    }
    value = outer;
  }
  return value;
}

// The keys differ in case, in embedded zero bytes, in length and by a byte above 0x7F, so the
// writer's key order must match jsoncpp's byte by byte. The std::string(ptr, n) forms keep the
// zero byte inside the key.
Json::Value KeysThatSortByBytes() {
  Json::Value value;
  value["b"] = 1;
  value["a"] = 2;
  value["B"] = 3;
  value[std::string("a\0b", 3)] = 4;
  value[std::string("a\0", 2)] = 5;
  value[""] = 6;
  value["\xC3\xA9"] = 7;
  value["ab"] = 8;
  return value;
}

// Bytes 0x00 through 0x7F: control characters, quote, backslash and DEL. All of them are
// well-formed, so no repair applies.
std::string AllAsciiBytes() {
  std::string bytes;
  for (int byte = 0; byte < 0x80; ++byte) bytes += static_cast<char>(byte);
  return bytes;
}

// Every value here is well-formed UTF-8, so write() must equal jsoncpp's text with no replacement
// at all, including for integer limits, negative zero, the smallest subnormal, NaN and the
// infinities.
TEST(JsonUnicodeWriterTest, TextIsJsoncppsOwnForEveryKindOfValue) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const Json::Value values[] = {
      Json::Value(),
      Json::Value(true),
      Json::Value(false),
      Json::Value(0),
      Json::Value(-1),
      Json::Value(std::numeric_limits<Json::Int64>::min()),
      Json::Value(std::numeric_limits<Json::Int64>::max()),
      Json::Value(std::numeric_limits<Json::UInt64>::max()),
      Json::Value(0.1),
      Json::Value(1.0),
      Json::Value(-0.0),
      Json::Value(0.0),
      Json::Value(1e300),
      Json::Value(-1e-300),
      Json::Value(5e-324),
      Json::Value(std::numeric_limits<double>::max()),
      Json::Value(123456789012345678.0),
      Json::Value(1e16),
      Json::Value(1e17),
      Json::Value(12345678901234567890.0),
      Json::Value(0.00231),
      Json::Value(1.0 / 3),
      Json::Value(std::nan("")),
      Json::Value(-std::nan("")),
      Json::Value(kInfinity),
      Json::Value(-kInfinity),
      Json::Value(""),
      Json::Value(Json::stringValue),
      Json::Value(AllAsciiBytes()),
      Json::Value(std::string("nul\0inside\0", 11)),
      Json::Value("a/b</script>"),
      Json::Value("caf\u00e9 \u65e5\u672c \U0001F600 \x7F"),
      Json::Value(Json::arrayValue),
      Json::Value(Json::objectValue),
      ObjectWithArray(),
      NestedObject(),
      ArrayWithHoles(),
      DeeplyNested(),
      KeysThatSortByBytes(),
  };
  // One writer is reused for every value, so nothing left over from one call may change the next
  // one.
  JsonUnicodeWriter writer;
  for (const Json::Value& value : values) {
    const std::string expected = jsoncpp_text::Of(value);
    SCOPED_TRACE(expected);
    EXPECT_EQ(writer.write(value), expected);
  }
}

// Random values of every kind, bytes outside ASCII and ill-formed ones included:
// the text is jsoncpp's with each ill-formed subpart replaced.
class RandomValues {
 public:
  // A fixed seed gives the same values on every run, so a failing round number points to one
  // reproducible value.
  explicit RandomValues(std::uint32_t seed) : random_(seed) {}

  // At depth 0 only kinds 0..6 (scalars) can be drawn, which ends the recursion. Make(3) therefore
  // nests containers at most three deep. Strings take two of the kinds, 5 and 6, so they come up
  // more often.
  Json::Value Make(int depth) {
    switch (Below(depth > 0 ? 9 : 7)) {
      case 0:
        return Json::Value();
      case 1:
        return Json::Value(Below(2) == 0);
      case 2:
        // random_() yields 64 bits, so the signed cast covers negative values and the unsigned
        // case covers the full range.
        return Json::Value(static_cast<Json::Int64>(random_()));
      case 3:
        return Json::Value(static_cast<Json::UInt64>(random_()));
      case 4:
        return Json::Value(Double());
      case 5:
      case 6:
        return Json::Value(Bytes());
      case 7: {
        Json::Value array(Json::arrayValue);
        // Below(5) gives 0..4 elements; a draw of 0 leaves the array empty.
        for (int n = Below(5); n > 0; --n) array.append(Make(depth - 1));
        return array;
      }
      // Keys are random bytes too, so ill-formed keys get repaired as well. A repeated key
      // overwrites its member, so an object may hold fewer than n members.
      default: {
        Json::Value object(Json::objectValue);
        for (int n = Below(5); n > 0; --n) object[Bytes()] = Make(depth - 1);
        return object;
      }
    }
  }

 private:
  // Returns 0..bound-1; bound must be positive, or the modulo divides by zero.
  int Below(int bound) { return static_cast<int>(random_() % static_cast<unsigned>(bound)); }

  // Doubles of every magnitude and short decimal ones, whole numbers included.
  double Double() {
    // Half the time this gives a three-place decimal in -1000.000..999.999. For example, a draw of
    // 1234567 gives 234567 / 1000 = 234.567, and draws that are multiples of 1000 give whole
    // numbers.
    if (Below(2) == 0) return static_cast<double>(Below(2000000) - 1000000) / 1000;
    // Otherwise the 64 raw bits are reinterpreted as a double, which reaches every magnitude,
    // subnormals, infinities and NaNs.
    std::uint64_t bits = random_();
    double number = 0;
    static_assert(sizeof number == sizeof bits);
    std::memcpy(&number, &bits, sizeof number);
    return number;
  }

  // Builds 0..5 pieces. A quarter of the time a piece is any single byte; otherwise it is taken
  // from kPieces. kPieces mixes bytes jsoncpp escapes, DEL, well-formed two- and four-byte
  // characters, a lone 0xFF, a cut sequence and an encoded surrogate.
  std::string Bytes() {
    static const char* const kPieces[] = {"a",    "/",        "\"",
                                          "\\",   "\n",       "\x1F",
                                          "\x7F", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                          "\xFF", "\xE2\x82", "\xED\xBA\xAA"};
    std::string bytes;
    for (int n = Below(6); n > 0; --n) {
      if (Below(4) == 0) {
        bytes += static_cast<char>(Below(256));
      } else {
        bytes += kPieces[Below(std::size(kPieces))];
      }
    }
    return bytes;
  }

  // The 64-bit engine supplies the full-width integers and the double bit patterns drawn above.
  std::mt19937_64 random_;
};

// The expected text is jsoncpp's text repaired afterwards. ASSERT stops at the first mismatch, so
// the reported round identifies the value that failed.
TEST(JsonUnicodeWriterTest, RandomValuesGiveJsoncppsTextRepaired) {
  RandomValues values(20261214);
  JsonUnicodeWriter writer;
  for (int round = 0; round < 3000; ++round) {
    const Json::Value value = values.Make(3);
    const std::string expected = kavo::ReplaceIllFormedUtf8(jsoncpp_text::Of(value));
    ASSERT_EQ(writer.write(value), expected) << "round " << round;
  }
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
    // Line feeds inside strings are written as backslash-n, so the only raw line feed must be the
    // last byte.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
  }
}

// Bytes that are not UTF-8 reach a value from requests (a percent-decoded
// %FF) and from jsoncpp's own reader (a "\uDEAA" escape becomes ED BA AA).
TEST(JsonUnicodeWriterTest, IllFormedBytesInKeysAndValuesBecomeReplacementCharacters) {
  // "%FF" stays three ASCII bytes; only the raw 0xFF is replaced. The overlong E0 80 80 gives
  // three replacements, the key byte F4 90 80 80 gives four, and the cut E2 82 gives one.
  Json::Value nested;
  nested["path"] = "/a%FF/\xFF";
  nested["list"].append("ok \xC3\xA9");
  nested["list"].append("\xE0\x80\x80");
  nested["list"][2]["k\xF4\x90\x80\x80"] = "cut \xE2\x82";

  Json::Value from_reader;
  // ED only accepts 80..9F as its second byte, so each surrogate's three bytes become three
  // replacement characters, in the key and in the value alike.
  const std::string document = R"({"\uDEAA":"x\uDC00"})";
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(
      reader->parse(document.data(), document.data() + document.size(), &from_reader, nullptr));

  struct Case {
    const char* name;
    Json::Value value;
    std::string text;
  };
  // In the second case C3 is followed by a line feed, so it stands alone as one replacement, while
  // the quote and the line feed around it are still escaped.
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

// Comments are set in three positions: before, after on the same line, and after. Equal output to
// the plain copy shows that write() drops every one of them.
TEST(JsonUnicodeWriterTest, CommentsAreLeftOut) {
  Json::Value plain = ObjectWithArray();
  Json::Value commented = plain;
  commented.setComment(std::string("// before"), Json::commentBefore);
  commented["a"].setComment(std::string("/* after */"), Json::commentAfterOnSameLine);
  commented["a"][0].setComment(std::string("// after"), Json::commentAfter);

  JsonUnicodeWriter writer;
  EXPECT_EQ(writer.write(commented), writer.write(plain));
}

// The third call must match the first, so the non-ASCII text written in between leaves no trace.
TEST(JsonUnicodeWriterTest, OneWriterServesManyCalls) {
  JsonUnicodeWriter writer;
  EXPECT_EQ(writer.write(Json::Value(1)), "1\n");
  EXPECT_EQ(writer.write(Json::Value("\u00e9")), "\"\xC3\xA9\"\n");
  EXPECT_EQ(writer.write(Json::Value(1)), "1\n");
}

}  // namespace
