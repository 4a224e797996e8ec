#include "JsonUnicodeWriter.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "Utf8Repair.h"

namespace {

// Appends the text of one value to a string. The text is byte for byte what
// jsoncpp's stream writer gives with the writer's settings, written without its
// per-token stream operations and member-name copies. `non_ascii` becomes true
// once a byte outside ASCII is written; only such a text can need repair.
class CompactText {
 public:
  explicit CompactText(std::string& out) : out_(out) {}

  bool non_ascii() const { return non_ascii_; }

  void Value(const Json::Value& value) {
    switch (value.type()) {
      case Json::nullValue:
        out_ += "null";
        break;
      case Json::intValue:
        Integer(value.asLargestInt());
        break;
      case Json::uintValue:
        Integer(value.asLargestUInt());
        break;
      case Json::realValue:
        Real(value.asDouble());
        break;
      case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        // A string value without storage is written as nothing, as jsoncpp does.
        if (value.getString(&begin, &end)) Quoted(begin, end);
        break;
      }
      case Json::booleanValue:
        out_ += value.asBool() ? "true" : "false";
        break;
      case Json::arrayValue:
        Array(value);
        break;
      case Json::objectValue:
        Object(value);
        break;
    }
  }

 private:
  template <typename Int>
  void Integer(Int number) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
    out_.append(digits, end.ptr);
  }

  // Seventeen significant digits in the shortest of fixed and exponent form,
  // with ".0" added to a whole number so that it still reads as one with a
  // fraction. Numbers without a finite value have no JSON spelling; these are
  // the texts jsoncpp gives them when special floats are off.
  void Real(double number) {
    if (std::isnan(number)) {
      out_ += "null";
      return;
    }
    if (std::isinf(number)) {
      out_ += number < 0 ? "-1e+9999" : "1e+9999";
      return;
    }
    char digits[40];
    const std::to_chars_result end =
        std::to_chars(digits, digits + sizeof digits, number, std::chars_format::general, 17);
    const std::string_view text(digits, static_cast<std::size_t>(end.ptr - digits));
    out_ += text;
    if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
  }

  // Quote, backslash and the control characters are escaped; every other byte,
  // "/" and the bytes outside ASCII included, is copied as it is.
  void Quoted(const char* begin, const char* end) {
    out_ += '"';
    const char* plain = begin;  // start of the bytes not yet appended
    for (const char* at = begin; at != end; ++at) {
      const auto byte = static_cast<unsigned char>(*at);
      if (byte >= 0x80) {
        non_ascii_ = true;
        continue;
      }
      if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
      out_.append(plain, at);
      plain = at + 1;
      switch (byte) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
          out_.append(escape, sizeof escape);
        }
      }
    }
    out_.append(plain, end);
    out_ += '"';
  }

  // An array's size counts up to its last index; indices it does not hold are
  // written as null, as jsoncpp reads them.
  void Array(const Json::Value& array) {
    out_ += '[';
    Json::ArrayIndex next = 0;
    for (auto it = array.begin(); it != array.end(); ++it) {
      for (; next < it.index(); ++next) out_ += next == 0 ? "null" : ",null";
      if (next != 0) out_ += ',';
      Value(*it);
      ++next;
    }
    out_ += ']';
  }

  // Members in the order of their names, the order the value keeps them in.
  void Object(const Json::Value& object) {
    out_ += '{';
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (!first) out_ += ',';
      first = false;
      const char* name_end = nullptr;
      const char* name = it.memberName(&name_end);
      Quoted(name, name_end);
      out_ += ':';
      Value(*it);
    }
    out_ += '}';
  }

  std::string& out_;
  bool non_ascii_ = false;
};

}  // namespace

JsonUnicodeWriter::JsonUnicodeWriter() {
  builder_["emitUTF8"] = Json::Value(true);
  builder_["indentation"] = Json::Value("");
  builder_["precisionType"] = Json::Value("significant");
  builder_["commentStyle"] = Json::Value("None");
}

// By value: the signature that dependents are built against.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::string JsonUnicodeWriter::write(Json::Value value) {
  // The text is made in a buffer that keeps its capacity from call to call on
  // this thread, so that a call allocates once, for the string it returns.
  thread_local std::string buffer;
  buffer.clear();
  CompactText text(buffer);
  text.Value(value);
  buffer += '\n';
  // Everything outside the strings is ASCII, and the bytes 80..FF of keys and
  // string values are copied as they are. So a byte outside ASCII in the text
  // belongs to a string, ASCII (the closing quote, an escape) ends any sequence
  // it interrupts, and repairing the whole text repairs each string on its own.
  // A value read from a request (a percent-decoded %FF, the lone surrogate that
  // jsoncpp's reader makes of "\uDEAA") must not make the line unreadable as
  // UTF-8.
  if (!text.non_ascii() || kavo::IsWellFormedUtf8(buffer)) return buffer;
  return kavo::ReplaceIllFormedUtf8(buffer);
}
