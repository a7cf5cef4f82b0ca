// Test helper: the few socket calls the loopback server needs, per platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quvo::plugins::testing {

using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

// Listens on 127.0.0.1 with an ephemeral port; returns the socket and sets `port`.
SocketHandle listen_loopback(unsigned& port);
SocketHandle accept_client(SocketHandle listener);
long receive_some(SocketHandle s, char* buffer, std::size_t size);  // <= 0: closed or failed
bool send_all(SocketHandle s, const char* data, std::size_t size);
// Waits up to `ms` for data (or the peer closing); false when nothing came.
bool wait_readable(SocketHandle s, int ms);
void shutdown_socket(SocketHandle s);
void close_socket(SocketHandle s);

}  // namespace quvo::plugins::testing
