#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include <kavowsc/text/JsonUnicodeWriter.h>

// What the log records of one answered request.
struct RequestRecord {
  std::string client;      // the client's address
  std::string method;      // as the request line gave it
  std::string_view path;   // the raw request path, before any decoding
  std::string decoded;     // the path decoded once; any bytes at all
  int status = 0;          // the response's status code
  std::size_t bytes = 0;   // the length of the response's body
  std::string request_id;  // empty when the server did not give one
};

// The request log: one JSON object per line, each written whole by a single
// write, so lines of concurrent requests never interleave. The text is always
// well-formed UTF-8, whatever bytes a path held (see JsonUnicodeWriter).
class RequestLog {
 public:
  // A log on standard output.
  RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;
  ~RequestLog();

  // Appends to `file` from now on, creating it when missing.
  bool Open(const std::string& file, std::string* err);

  // The line for `record`, stamped with the current time, without writing it.
  std::string Format(const RequestRecord& record);

  // Writes `line`; false with the reason in `err` when it could not be written.
  bool Write(std::string_view line, std::string* err);

 private:
  std::mutex mutex_;  // one writer at a time, so each line stays whole
  int fd_ = 1;
  JsonUnicodeWriter writer_;
};
