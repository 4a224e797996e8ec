#pragma once

#include <chrono>
#include <cstddef>

// What the server accepts from one client. Each limit bounds the memory or
// the time that a client can hold; each is checked by tests/protocol_test.py.

// A request line longer than this (method, target and version) gets 414.
constexpr std::size_t kMaxRequestLineBytes = std::size_t{8} * 1024;
// A head (request line and fields) longer than this gets 431.
constexpr std::size_t kMaxHeadBytes = std::size_t{16} * 1024;
// A head with more fields than this gets 431.
constexpr std::size_t kMaxHeaderFields = 100;
// A request body is read and thrown away up to this length; a longer one gets
// 413 and the connection is closed without reading it.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} * 1024;
// The read buffer of a connection never grows past this: a whole head, and a
// share of what a client sends ahead of it (pipelined requests, body bytes).
constexpr std::size_t kReadBufferBytes = kMaxHeadBytes + std::size_t{16} * 1024;
// The first piece of a file, up to this size, is read into the connection's
// buffer and sent with the head in one write; the rest goes to the socket
// with sendfile, at most kSendfileBytes each time the socket can take more.
constexpr std::size_t kSendChunkBytes = std::size_t{64} * 1024;
constexpr std::size_t kSendfileBytes = std::size_t{1024} * 1024;
// Connections open at once; past this the server accepts no more until one
// closes (the kernel keeps the rest in the listening backlog).
constexpr std::size_t kMaxConnections = 2048;

// The default time a client has to send a whole request head, and the time a
// kept-alive connection may stay idle (--read-timeout changes both).
constexpr std::chrono::seconds kDefaultReadTimeout{15};
// The time a client has to take each piece of a response.
constexpr std::chrono::seconds kWriteTimeout{30};
// After an answer that closes the connection, what the client still sends is
// read and dropped for at most this long, so that the close does not reset
// the connection before the client has read the answer.
constexpr std::chrono::seconds kLingerTime{2};
