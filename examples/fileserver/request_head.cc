/*
 * Implements RequestHead's parser callbacks. Each element of the head that Beast delivers is
 * checked against the limits in http_limits.h and the framing rules, and the few values the server
 * needs are copied out. A refusal records a status and a reason, then sets a Beast error code so
 * the parse stops; the caller reads refusal_status to tell these apart from Beast's own errors.
 * The body and chunk callbacks accept every byte and drop it.
 */
#include "request_head.h"

#include <algorithm>
#include <utility>

#include <fmt/core.h>
#include <boost/beast/http/error.hpp>

#include "http_limits.h"

namespace http = boost::beast::http;

namespace {

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Setting bit 0x20 maps 'A'..'Z' onto 'a'..'z', so "Chunked" matches "chunked".
           return (x | 0x20) == (y | 0x20);
         });
}

}  // namespace

RequestHead::RequestHead() {
  // Beast enforces these two limits itself, so its errors leave refusal_status_ at 0.
  header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
  body_limit(std::uint64_t{kMaxBodyBytes});
}

void RequestHead::Refuse(int status, std::string reason, boost::beast::error_code& ec) {
  refusal_status_ = status;
  refusal_reason_ = std::move(reason);
  // Any error stops Beast's parser. bad_field only carries the stop; the status sent back is
  // refusal_status_.
  ec = http::error::bad_field;
}

void RequestHead::on_request_impl(http::verb /*method*/, std::string_view method_text,
                                  std::string_view target, int version,
                                  boost::beast::error_code& ec) {
  method_ = method_text;
  target_ = target;
  version_ = version;
  // "METHOD SP TARGET SP HTTP/x.y"
  request_line_length_ = method_text.size() + target.size() + 10;
  // For "GET /a HTTP/1.1" this gives 3 + 2 + 10 = 15, the exact length of the line.
  if (request_line_length_ > kMaxRequestLineBytes) {
    Refuse(414,
           fmt::format("URI Too Long: the request line exceeds {} bytes", kMaxRequestLineBytes),
           ec);
  }
}

void RequestHead::on_response_impl(int /*code*/, std::string_view /*reason*/, int /*version*/,
                                   boost::beast::error_code& ec) {
  ec = http::error::bad_method;  // a request parser is never given a status line
}

void RequestHead::on_field_impl(http::field name, std::string_view /*name_text*/,
                                std::string_view value, boost::beast::error_code& ec) {
  // The count is taken before any other check, so fields dropped by the default case also count,
  // and the 101st field is refused.
  if (++field_count_ > kMaxHeaderFields) {
    Refuse(431,
           fmt::format("Request Header Fields Too Large: more than {} fields", kMaxHeaderFields),
           ec);
    return;
  }
  switch (name) {
    case http::field::content_length:
      // Beast takes a repeated equal value or a list of equal values; two
      // readers may not, so neither is taken here.
      if (content_length_seen_ || !IsDigits(value)) {
        Refuse(400, "Bad Request: an invalid or repeated Content-Length", ec);
        return;
      }
      content_length_seen_ = true;
      break;
    case http::field::transfer_encoding:
      // Only "chunked" alone has a length that this server can find.
      if (!EqualsNoCase(value, "chunked")) {
        Refuse(400, "Bad Request: a transfer coding other than chunked", ec);
        return;
      }
      transfer_encoding_seen_ = true;
      break;
    case http::field::host:
      // Host is only counted here; host_count() reports zero or several for the caller to judge.
      ++host_count_;
      break;
    case http::field::range:
      // When Range is repeated, the last value is kept.
      range_ = value;
      break;
    case http::field::if_range:
      if_range_ = true;
      break;
    default:
      break;
  }
  // This is checked after every field, so the pair is refused whichever of the two arrives first.
  if (content_length_seen_ && transfer_encoding_seen_) {
    Refuse(400, "Bad Request: both Content-Length and Transfer-Encoding", ec);
  }
}

void RequestHead::on_header_impl(boost::beast::error_code& /*ec*/) {}

void RequestHead::on_body_init_impl(const boost::optional<std::uint64_t>& /*content_length*/,
                                    boost::beast::error_code& /*ec*/) {}

// Returning the whole size tells Beast that every byte was consumed. The bytes are dropped, so the
// body costs no memory, while Beast still applies the body limit.
std::size_t RequestHead::on_body_impl(std::string_view body, boost::beast::error_code& /*ec*/) {
  return body.size();
}

void RequestHead::on_chunk_header_impl(std::uint64_t /*size*/, std::string_view /*extensions*/,
                                       boost::beast::error_code& /*ec*/) {}

std::size_t RequestHead::on_chunk_body_impl(std::uint64_t /*remain*/, std::string_view body,
                                            boost::beast::error_code& /*ec*/) {
  return body.size();
}

void RequestHead::on_finish_impl(boost::beast::error_code& /*ec*/) {}
