/*
 * Accepts TCP connections on the loopback address and gives each one to a new Connection on a
 * strand of its own. Accept and OnAccept call each other, so only one accept is pending at a time.
 * When the open-connection count reaches kMaxConnections, or an accept fails, Pause waits
 * kAcceptPause on a timer and then calls Accept again. The count in ServerState is only read here.
 */
#include "listener.h"

#include <chrono>
#include <memory>
#include <utility>

#include <fmt/core.h>
#include <boost/asio/strand.hpp>

#include "http_limits.h"

namespace asio = boost::asio;

namespace {

// How long Pause waits before Accept tries again.
constexpr std::chrono::milliseconds kAcceptPause{20};

}  // namespace

Listener::Listener(asio::io_context& context, ServerState& state)
    : context_(context), state_(state), acceptor_(context), pause_(context) {}

bool Listener::Listen(int port, std::string* err) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                         static_cast<unsigned short>(port));
  boost::system::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  // Each step runs only if the steps before it succeeded, so ec holds the first failure.
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *err = fmt::format("cannot listen on 127.0.0.1:{}: {}", port, ec.message());
    return false;
  }
  return true;
}

int Listener::port() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec).port();
}

void Listener::Accept() {
  // A relaxed load is enough because the count is only a limit check; a slot that frees up in
  // between is taken at the next try after Pause.
  if (state_.connections.load(std::memory_order_relaxed) >= kMaxConnections) return Pause();
  // Each accepted socket gets a fresh strand, so the handlers of one Connection never run at once,
  // while different connections can run on different threads.
  acceptor_.async_accept(asio::make_strand(context_),
                         [this](boost::beast::error_code ec, asio::ip::tcp::socket socket) {
                           OnAccept(ec, std::move(socket));
                         });
}

void Listener::OnAccept(boost::beast::error_code ec, asio::ip::tcp::socket socket) {
  // operation_aborted means the acceptor was cancelled or closed; returning without calling Accept
  // or Pause ends the accept loop.
  if (ec == asio::error::operation_aborted) return;
  if (ec) return Pause();  // out of descriptors, or the connection died first
  // Start is called on the shared_ptr made here; the header's rule that a connection lives while
  // one of its operations is pending keeps it alive after this line.
  std::make_shared<Connection>(std::move(socket), state_)->Start();
  Accept();
}

void Listener::Pause() {
  pause_.expires_after(kAcceptPause);
  pause_.async_wait([this](boost::beast::error_code ec) {
    // A cancelled wait ends the loop too.
    if (!ec) Accept();
  });
}
