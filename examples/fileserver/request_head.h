#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>

// A request parser that keeps only what the server answers from: the request
// line and the few fields it reads. Every other field is counted and dropped,
// so a head of many fields costs no memory beyond the read buffer, and the
// body is read and thrown away. Beyond the checks of Beast's parser it refuses
// what would let two readers of the same bytes disagree on where the request
// ends: Content-Length together with Transfer-Encoding, a repeated or
// non-numeric Content-Length, a transfer coding other than chunked.
class RequestHead : public boost::beast::http::basic_parser<true> {
 public:
  RequestHead();

  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  int version() const { return version_; }
  // The Range field, empty when there is none.
  const std::string& range() const { return range_; }
  bool has_if_range() const { return if_range_; }
  std::size_t host_count() const { return host_count_; }
  // The length of the request line as received, without its line ending.
  std::size_t request_line_length() const { return request_line_length_; }

  // Set when this class refused the head: the status and the one-line reason
  // to answer with. Zero when Beast's parser refused it, or nothing did.
  int refusal_status() const { return refusal_status_; }
  const std::string& refusal_reason() const { return refusal_reason_; }

 private:
  void on_request_impl(boost::beast::http::verb method, std::string_view method_text,
                       std::string_view target, int version, boost::beast::error_code& ec) override;
  void on_response_impl(int code, std::string_view reason, int version,
                        boost::beast::error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, std::string_view name_text,
                     std::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                         boost::beast::error_code& ec) override;
  std::size_t on_body_impl(std::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, std::string_view extensions,
                            boost::beast::error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, std::string_view body,
                                 boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code& ec) override;

  // Records a refusal and stops the parse.
  void Refuse(int status, std::string reason, boost::beast::error_code& ec);

  std::string method_;
  std::string target_;
  int version_ = 0;
  std::string range_;
  bool if_range_ = false;
  std::size_t host_count_ = 0;
  std::size_t request_line_length_ = 0;
  std::size_t field_count_ = 0;
  bool content_length_seen_ = false;
  bool transfer_encoding_seen_ = false;
  int refusal_status_ = 0;
  std::string refusal_reason_;
};
