#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "ban_list.h"
#include "core_timer.h"
#include "request_head.h"
#include "request_log.h"
#include "served_root.h"

// What every connection of the server shares.
struct ServerState {
  const ServedRoot& root;
  BanList& bans;
  RequestLog& log;
  CoreTimer& timer;
  std::chrono::steady_clock::duration read_timeout;
  std::atomic<std::uint64_t> handled{0};    // requests answered and logged
  std::atomic<std::size_t> connections{0};  // open now
};

// One client connection: reads requests one after another, answers each in
// the order received (pipelined ones included), and logs one line per answer.
// Every handler of a connection runs on its strand, and the connection lives
// as long as one of its operations is pending.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, ServerState& state);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  void Start();

 private:
  // The answer being sent.
  struct Outgoing {
    int status = 0;
    std::string head;
    std::string text;                            // a refusal's body
    std::shared_ptr<const FileDescriptor> file;  // or a part of a file
    std::uint64_t offset = 0;                    // next byte of the file to send
    std::uint64_t remaining = 0;                 // bytes of the file still to send
    std::uint64_t body_sent = 0;                 // body bytes written so far
    bool head_sent = false;
    bool close_after = false;
    std::string method;
    std::string target;  // as received
    std::string request_id;
  };

  void ReadHead();
  void OnHead(boost::beast::error_code ec);
  void OnBody(boost::beast::error_code ec);
  // Answers a request that the HTTP layer refuses, then closes.
  void RefuseRequest(int status, std::string reason);
  // Answers a whole, well-framed request.
  void Answer();
  // Writes `out_`'s head and its body, piece by piece.
  void Send();
  void OnWritten(boost::beast::error_code ec, std::size_t bytes);
  // Sends what is left of the file after the first piece.
  void SendFileRest();
  // Logs the answer sent, then reads the next request or closes.
  void Finish();
  void Log();
  // Stops sending, then reads and drops what the client still sends for a
  // while before closing, so the client gets to read the answer.
  void Close();
  void Linger();
  void CloseNow();
  // Cancels what the connection waits for once `timeout` has passed; the
  // handler then sees operation_aborted with timed_out_ set. Unlike a stream
  // that closes on its timeout, this leaves the socket open for a 408.
  void Expire(std::chrono::steady_clock::duration timeout);
  bool TimedOut(const boost::beast::error_code& ec) const;

  // The request line's method and target as far as they arrived, for the log
  // of a request that did not parse.
  void TakeRequestLineFromBuffer(std::string& method, std::string& target) const;

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer deadline_;
  bool timed_out_ = false;
  ServerState& state_;
  std::string client_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestHead> parser_;
  Outgoing out_;
  std::vector<char> chunk_;
  std::chrono::steady_clock::time_point linger_until_;
};
