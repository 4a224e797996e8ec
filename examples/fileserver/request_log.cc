/*
 * Writes the request log. Format turns a RequestRecord into one JSON line stamped with the UTC
 * time, and Write puts a line on the log descriptor while holding a mutex. Standard output,
 * descriptor 1, is the default and is never closed here; Open replaces it with a file opened for
 * appending.
 */
#include "request_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

#include <fmt/core.h>
#include <json/value.h>

namespace {

// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Seconds and milliseconds both come from one count, so the two parts agree; for example,
  // 1700000000123 ms gives second 1700000000 and ".123".
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return fmt::format("{}.{:03}Z", std::string_view(text, length), millis % 1000);
}

}  // namespace

RequestLog::RequestLog() = default;

RequestLog::~RequestLog() {
  // Descriptor 1 is standard output, which this object does not own.
  if (fd_ != 1) ::close(fd_);
}

bool RequestLog::Open(const std::string& file, std::string* err) {
  // O_APPEND places every write at the current end of the file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    *err = fmt::format("cannot open the log {}: {}", file, std::generic_category().message(errno));
    return false;
  }
  if (fd_ != 1) ::close(fd_);
  fd_ = fd;
  return true;
}

std::string RequestLog::Format(const RequestRecord& record) {
  Json::Value entry(Json::objectValue);
  entry["time"] = UtcNow();
  entry["client"] = record.client;
  entry["method"] = record.method;
  // The value is built from a pointer range so the path keeps its exact bytes and length, embedded
  // NULs included.
  entry["path"] = Json::Value(record.path.data(), record.path.data() + record.path.size());
  entry["decoded"] =
      Json::Value(record.decoded.data(), record.decoded.data() + record.decoded.size());
  entry["status"] = record.status;
  entry["bytes"] = static_cast<Json::UInt64>(record.bytes);
  entry["request_id"] = record.request_id;
  return writer_.write(std::move(entry));
}

bool RequestLog::Write(std::string_view line, std::string* err) {
  const std::lock_guard<std::mutex> lock(mutex_);
  while (!line.empty()) {
    // write may take only part of the line; the loop carries on from where it stopped, and EINTR
    // retries the call.
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = std::generic_category().message(errno);
      return false;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
