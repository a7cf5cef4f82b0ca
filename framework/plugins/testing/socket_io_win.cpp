/*
 * Implements the loopback socket calls with Winsock, converting between SOCKET and SocketHandle at
 * each boundary. Winsock is started by listen_loopback, so that call has to come before the
 * others.
 */
#include <winsock2.h>

#include <mutex>

#include "testing/socket_io.h"

namespace quvo::plugins::testing {
namespace {
void startup() {
  static std::once_flag once;
  // WSAStartup must precede other Winsock calls; call_once runs it a single time even when several
  // threads create listeners.
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}
}  // namespace

SocketHandle listen_loopback(unsigned& port) {
  startup();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(s, 64) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return kNoSocket;
  }
  port = ntohs(addr.sin_port);
  return static_cast<SocketHandle>(s);
}

SocketHandle accept_client(SocketHandle listener) {
  const SOCKET c = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  // Winsock's own failure value is mapped to kNoSocket, so callers test for one value on both
  // platforms.
  return c == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(c);
}

long receive_some(SocketHandle s, char* buffer, std::size_t size) {
  return ::recv(static_cast<SOCKET>(s), buffer, static_cast<int>(size), 0);
}

bool send_all(SocketHandle s, const char* data, std::size_t size) {
  while (size > 0) {
    const int n = ::send(static_cast<SOCKET>(s), data, static_cast<int>(size), 0);
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool wait_readable(SocketHandle s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(static_cast<SOCKET>(s), &set);
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores the first argument. Zero means timeout, while an error counts as readable.
  return ::select(0, &set, nullptr, nullptr, &limit) != 0;
}

void shutdown_socket(SocketHandle s) {
  ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
}
void close_socket(SocketHandle s) {
  ::closesocket(static_cast<SOCKET>(s));
}

}  // namespace quvo::plugins::testing
