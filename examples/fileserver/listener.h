#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include "http_connection.h"

// Accepts connections on 127.0.0.1 and starts a Connection for each, each on
// a strand of its own. While kMaxConnections are open, or the process is out
// of descriptors, it waits a moment before accepting again instead of
// spinning: the kernel holds new connections in the backlog meanwhile.
class Listener {
 public:
  Listener(boost::asio::io_context& context, ServerState& state);

  // Listens on 127.0.0.1:`port` (0: any free port); false with the reason.
  bool Listen(int port, std::string* err);
  int port() const;
  void Start() { Accept(); }

 private:
  void Accept();
  void OnAccept(boost::beast::error_code ec, boost::asio::ip::tcp::socket socket);
  void Pause();

  boost::asio::io_context& context_;
  ServerState& state_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer pause_;
};
