#include "http_connection.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <utility>

#include <fmt/core.h>
#include <kavowsc/crypto/RandomNumberGenerator.h>
#include <kavowsc/web/PathTraversal.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "byte_ranges.h"
#include "http_limits.h"
#include "request_target.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr std::size_t kRequestIdBytes = 8;

// The Date field's value, made at most once a second per thread.
const std::string& HttpDate() {
  thread_local std::time_t made = 0;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != made) {
    std::tm parts{};
    gmtime_r(&now, &parts);
    char buffer[64];
    text.assign(buffer, std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &parts));
    made = now;
  }
  return text;
}

// The status and reason for a parse that Beast's parser stopped.
std::pair<int, std::string> ParseFailure(const beast::error_code& ec) {
  if (ec == http::error::body_limit) {
    return {413, fmt::format("Content Too Large: the body exceeds {} bytes", kMaxBodyBytes)};
  }
  if (ec == http::error::bad_content_length) {
    return {400, "Bad Request: an invalid, repeated or conflicting Content-Length"};
  }
  if (ec == http::error::bad_transfer_encoding) {
    return {400, "Bad Request: a Transfer-Encoding that conflicts with the framing"};
  }
  return {400, fmt::format("Bad Request: {}", ec.message())};
}

// Whether `ec` is a fault that the parser found in what the client sent, as
// opposed to the connection failing.
bool IsParseFault(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// What the read buffer holds, as text.
std::string_view BufferedText(const beast::flat_buffer& buffer) {
  const asio::const_buffer bytes = buffer.cdata();
  return {static_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether the request line at the start of `data` is well formed but names a
// version other than 1.0 and 1.1 (Beast reports both as a bad version).
bool NamesOtherVersion(std::string_view data) {
  const std::string_view line = data.substr(0, data.find("\r\n"));
  if (line.size() == data.size() || line.size() < 9 ||
      line.find_first_of("\r\n") != std::string_view::npos) {
    return false;
  }
  const std::string_view version = line.substr(line.size() - 9);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.substr(0, 6) == " HTTP/" && digit(version[6]) && version[7] == '.' &&
         digit(version[8]);
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, ServerState& state)
    : socket_(std::move(socket)),
      deadline_(socket_.get_executor()),
      state_(state),
      buffer_(kReadBufferBytes) {
  state_.connections.fetch_add(1, std::memory_order_relaxed);
  beast::error_code ec;
  const asio::ip::tcp::endpoint peer = socket_.remote_endpoint(ec);
  if (!ec) client_ = peer.address().to_string();
  // A head and its body go out in one write; a later piece must not wait for
  // the client's delayed acknowledgement.
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  // sendfile on the socket must not block a thread of the loop.
  socket_.non_blocking(true, ec);
}

Connection::~Connection() { state_.connections.fetch_sub(1, std::memory_order_relaxed); }

void Connection::Start() {
  // The first read is started on the connection's strand, like every later one.
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->ReadHead(); });
}

void Connection::ReadHead() {
  parser_.emplace();
  out_ = Outgoing{};
  Expire(state_.read_timeout);
  http::async_read_header(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHead(ec); });
}

void Connection::OnHead(beast::error_code ec) {
  if (TimedOut(ec)) {
    // An idle connection is closed without a word; a request that stopped
    // halfway is told why.
    if (buffer_.size() == 0) return Close();
    return RefuseRequest(408, "Request Timeout: the request did not arrive in time");
  }
  if (ec && !IsParseFault(ec)) {
    // The client closed, or the connection failed: there is no one to answer.
    return Close();
  }
  if (ec) {
    if (parser_->refusal_status() != 0) {
      return RefuseRequest(parser_->refusal_status(), parser_->refusal_reason());
    }
    if (ec == http::error::bad_version && NamesOtherVersion(BufferedText(buffer_))) {
      return RefuseRequest(505, "HTTP Version Not Supported");
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      // Beast reads the request line once the whole head is there: a line
      // that it read was within its limit, so the fields were too long.
      if (!parser_->method().empty()) {
        return RefuseRequest(
            431, fmt::format("Request Header Fields Too Large: more than {} bytes", kMaxHeadBytes));
      }
      // No line end at all (npos) counts as a line past the limit too.
      if (BufferedText(buffer_).find('\n') > kMaxRequestLineBytes) {
        return RefuseRequest(414, fmt::format("URI Too Long: the request line exceeds {} bytes",
                                              kMaxRequestLineBytes));
      }
      return RefuseRequest(
          431, fmt::format("Request Header Fields Too Large: more than {} bytes", kMaxHeadBytes));
    }
    auto [status, reason] = ParseFailure(ec);
    return RefuseRequest(status, std::move(reason));
  }

  const RequestHead& head = *parser_;
  if (head.version() != 10 && head.version() != 11) {
    return RefuseRequest(505, "HTTP Version Not Supported");
  }
  if (head.host_count() > 1 || (head.version() == 11 && head.host_count() == 0)) {
    return RefuseRequest(400, "Bad Request: an HTTP/1.1 request needs exactly one Host");
  }
  if (parser_->is_done()) return Answer();
  // The body is read and dropped before the answer, so that the next request
  // starts where this one ends.
  Expire(state_.read_timeout);
  http::async_read(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnBody(ec); });
}

void Connection::OnBody(beast::error_code ec) {
  if (TimedOut(ec)) {
    return RefuseRequest(408, "Request Timeout: the body did not arrive in time");
  }
  if (ec && !IsParseFault(ec)) return Close();
  if (ec) {
    auto [status, reason] = ParseFailure(ec);
    return RefuseRequest(status, std::move(reason));
  }
  Answer();
}

void Connection::TakeRequestLineFromBuffer(std::string& method, std::string& target) const {
  std::string_view line = BufferedText(buffer_);
  line = line.substr(0, line.find_first_of("\r\n"));
  const std::size_t space = line.find(' ');
  method = line.substr(0, std::min(space, kMaxRequestLineBytes));
  if (space == std::string_view::npos) return;
  line.remove_prefix(space + 1);
  target = line.substr(0, std::min(line.find(' '), kMaxRequestLineBytes));
}

void Connection::RefuseRequest(int status, std::string reason) {
  out_ = Outgoing{};
  if (!parser_->target().empty() || !parser_->method().empty()) {
    out_.method = parser_->method();
    out_.target = parser_->target();
  } else {
    TakeRequestLineFromBuffer(out_.method, out_.target);
  }
  out_.status = status;
  out_.text = std::move(reason) + "\n";
  out_.close_after = true;
  Send();
}

void Connection::Answer() {
  const RequestHead& head = *parser_;
  out_.method = head.method();
  out_.target = head.target();
  out_.close_after = !parser_->keep_alive();

  const std::uint64_t started = CoreTimer::Now();
  out_.request_id = RandomNumberGenerator::SecureRandomHex(kRequestIdBytes);
  Reply reply;
  std::string reason;
  std::string_view path;
  const bool get = head.method() == "GET";
  if (state_.bans.IsBanned(client_)) {
    reply = Refusal(403, "Forbidden: this client is banned");
  } else if (!get && head.method() != "HEAD") {
    reply = Refusal(405, "Method Not Allowed");
  } else if (!PathOfTarget(head.target(), path, &reason)) {
    reply = Refusal(400, reason);
  } else {
    reply = state_.root.Resolve(path);
  }
  state_.timer.Add(started);

  out_.status = reply.status;
  std::string fields;
  if (reply.status != 200) {
    out_.text = std::move(reply.body);
    if (reply.status == 405) fields += "Allow: GET, HEAD\r\n";
  } else {
    // A Range field shapes the answer to a GET of a file, never a refusal.
    RangeAnswer range;
    if (get && !head.range().empty() && !head.has_if_range()) {
      range = AnswerRange(head.range(), reply.size);
    }
    fields += "Accept-Ranges: bytes\r\n";
    if (range.kind == RangeAnswer::kUnsatisfiable) {
      out_.status = 416;
      out_.text = "Range Not Satisfiable\n";
      fields += fmt::format("Content-Range: bytes */{}\r\n", reply.size);
      reply.content_type = "text/plain; charset=utf-8";
    } else {
      out_.file = std::move(reply.file);
      out_.offset = range.kind == RangeAnswer::kPartial ? range.first : 0;
      out_.remaining = range.kind == RangeAnswer::kPartial ? range.length : reply.size;
      if (range.kind == RangeAnswer::kPartial) {
        out_.status = 206;
        fields += fmt::format("Content-Range: bytes {}-{}/{}\r\n", range.first,
                              range.first + range.length - 1, reply.size);
      }
    }
  }
  const std::uint64_t length = out_.file ? out_.remaining : out_.text.size();
  if (head.method() == "HEAD") {
    out_.text.clear();
    out_.file.reset();
    out_.remaining = 0;
  }
  out_.head = fmt::format(
      "HTTP/1.1 {} {}\r\nDate: {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}X-Request-Id: "
      "{}\r\n{}\r\n",
      out_.status, std::string_view(http::obsolete_reason(static_cast<http::status>(out_.status))),
      HttpDate(), reply.content_type, length, fields, out_.request_id,
      out_.close_after       ? "Connection: close\r\n"
      : head.version() == 10 ? "Connection: keep-alive\r\n"
                             : "");
  Send();
}

void Connection::Send() {
  if (out_.head.empty()) {
    // A refusal of the HTTP layer: the same form as any other answer.
    if (out_.request_id.empty()) {
      out_.request_id = RandomNumberGenerator::SecureRandomHex(kRequestIdBytes);
    }
    out_.head = fmt::format(
        "HTTP/1.1 {} {}\r\nDate: {}\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: {}\r\nX-Request-Id: {}\r\nConnection: close\r\n\r\n",
        out_.status,
        std::string_view(http::obsolete_reason(static_cast<http::status>(out_.status))), HttpDate(),
        out_.text.size(), out_.request_id);
  }
  // The head and the first piece of the body go out in one write.
  std::array<asio::const_buffer, 2> pieces{};
  if (!out_.head_sent) pieces[0] = asio::buffer(out_.head);
  if (out_.file && out_.remaining > 0) {
    chunk_.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(out_.remaining, kSendChunkBytes)));
    ssize_t n = 0;
    do {
      n = ::pread(out_.file->get(), chunk_.data(), chunk_.size(), static_cast<off_t>(out_.offset));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // The file shrank or failed under us: the promised length cannot be
      // kept, so the connection ends here and the client sees it cut short.
      Log();
      beast::error_code ignored;
      socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      return CloseNow();
    }
    pieces[1] = asio::buffer(chunk_.data(), static_cast<std::size_t>(n));
  } else if (!out_.text.empty() && !out_.head_sent) {
    pieces[1] = asio::buffer(out_.text);
  }
  Expire(kWriteTimeout);
  asio::async_write(socket_, pieces,
                    [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                      self->OnWritten(ec, bytes);
                    });
}

void Connection::OnWritten(beast::error_code ec, std::size_t bytes) {
  if (!out_.head_sent) {
    out_.head_sent = true;
    bytes -= std::min(bytes, out_.head.size());
  }
  out_.body_sent += bytes;
  if (out_.file) {
    out_.offset += bytes;
    out_.remaining -= std::min<std::uint64_t>(out_.remaining, bytes);
  }
  if (ec) {
    // The client went away or stopped reading: what was sent is logged.
    Log();
    return CloseNow();
  }
  if (out_.file && out_.remaining > 0) return SendFileRest();
  Finish();
}

void Connection::SendFileRest() {
  // The rest of a file larger than the first piece goes from the page cache
  // to the socket without passing through this process: one sendfile each
  // time the socket can take more, so that one fast client of a large file
  // does not hold a thread while others wait.
  off_t offset = static_cast<off_t>(out_.offset);
  ssize_t n = 0;
  do {
    n = ::sendfile(
        socket_.native_handle(), out_.file->get(), &offset,
        static_cast<std::size_t>(std::min<std::uint64_t>(out_.remaining, kSendfileBytes)));
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    out_.offset += static_cast<std::uint64_t>(n);
    out_.remaining -= static_cast<std::uint64_t>(n);
    out_.body_sent += static_cast<std::uint64_t>(n);
    if (out_.remaining == 0) return Finish();
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    // The file shrank (nothing left to send), or the connection failed: the
    // promised length cannot be kept.
    Log();
    return CloseNow();
  }
  Expire(kWriteTimeout);
  socket_.async_wait(asio::ip::tcp::socket::wait_write,
                     [self = shared_from_this()](beast::error_code ec) {
                       if (ec) {
                         self->Log();
                         return self->CloseNow();
                       }
                       self->SendFileRest();
                     });
}

void Connection::Finish() {
  Log();
  if (chunk_.capacity() > kSendChunkBytes / 16) std::vector<char>().swap(chunk_);
  if (out_.close_after) return Close();
  ReadHead();
}

void Connection::Log() {
  const std::uint64_t started = CoreTimer::Now();
  RequestRecord record;
  record.client = client_;
  record.method = out_.method;
  record.path = LoggedTarget(out_.target);
  record.decoded = PathTraversal::UrlDecode(record.path);
  record.status = out_.status;
  record.bytes = out_.body_sent;
  record.request_id = out_.request_id;
  const std::string line = state_.log.Format(record);
  state_.timer.Add(started);
  std::string err;
  if (!state_.log.Write(line, &err)) {
    fmt::print(stderr, "fileserver: cannot write the log: {}\n", err);
  }
  state_.handled.fetch_add(1, std::memory_order_relaxed);
}

void Connection::Close() {
  beast::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  linger_until_ = std::chrono::steady_clock::now() + kLingerTime;
  Linger();
}

void Connection::Linger() {
  const auto now = std::chrono::steady_clock::now();
  if (now >= linger_until_) return CloseNow();
  buffer_.clear();
  Expire(linger_until_ - now);
  socket_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->CloseNow();
                            self->Linger();
                          });
}

void Connection::CloseNow() {
  beast::error_code ignored;
  socket_.close(ignored);
  deadline_.cancel();
}

void Connection::Expire(std::chrono::steady_clock::duration timeout) {
  timed_out_ = false;
  deadline_.expires_after(timeout);
  deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    if (ec) return;
    if (const std::shared_ptr<Connection> self = weak.lock()) {
      self->timed_out_ = true;
      beast::error_code ignored;
      self->socket_.cancel(ignored);
    }
  });
}

bool Connection::TimedOut(const beast::error_code& ec) const {
  return timed_out_ && ec == asio::error::operation_aborted;
}
