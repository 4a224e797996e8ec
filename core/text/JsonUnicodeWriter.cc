#include "JsonUnicodeWriter.h"

#include <memory>
#include <ostream>
#include <streambuf>

#include "Utf8Repair.h"

namespace {

// A stream buffer that appends everything written to it to one string, which
// keeps its capacity from call to call.
class StringAppendBuffer : public std::streambuf {
 public:
  std::string& text() { return text_; }

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    text_.append(bytes, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type byte) override {
    if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
    text_.push_back(traits_type::to_char_type(byte));
    return byte;
  }

 private:
  std::string text_;
};

// What write() reuses on one thread: the stream writer, the stream and its
// text. Every JsonUnicodeWriter has the same settings, so one stream writer
// serves them all.
struct ThreadWriter {
  ThreadWriter() {
    // An allocation failure inside the buffer passes to the caller instead of
    // leaving a cut-off text behind.
    stream.exceptions(std::ios::badbit);
  }

  StringAppendBuffer buffer;
  std::ostream stream{&buffer};
  std::unique_ptr<Json::StreamWriter> writer;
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
  thread_local ThreadWriter cached;
  std::string& text = cached.buffer.text();
  text.clear();
  cached.stream.clear();
  try {
    if (!cached.writer) cached.writer.reset(builder_.newStreamWriter());
    cached.writer->write(value, &cached.stream);
  } catch (...) {
    // A stream writer interrupted half-way may keep state of that value.
    cached.writer.reset();
    throw;
  }
  text.push_back('\n');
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
