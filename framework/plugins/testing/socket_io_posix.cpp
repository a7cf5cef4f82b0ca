/*
 * Implements the loopback socket calls with POSIX sockets, carrying file descriptors as
 * SocketHandle values. listen_loopback makes the listener, accept_client takes connections from
 * it, and both kinds end in close_socket.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/socket_io.h"

namespace quvo::plugins::testing {

SocketHandle listen_loopback(unsigned& port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname has to
  // follow it to learn which.
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return kNoSocket;
  }
  port = ntohs(addr.sin_port);
  return s;
}

SocketHandle accept_client(SocketHandle listener) {
  const int c = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return c < 0 ? kNoSocket : c;
}

long receive_some(SocketHandle s, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(static_cast<int>(s), buffer, size, 0));
}

bool send_all(SocketHandle s, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE; send may take part
    // of the data, hence the loop.
    const ssize_t n = ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool wait_readable(SocketHandle s, int ms) {
  pollfd p{.fd = static_cast<int>(s), .events = POLLIN, .revents = 0};
  // Zero means timeout; an error also counts as readable, leaving the next receive to report it.
  return ::poll(&p, 1, ms) != 0;
}

void shutdown_socket(SocketHandle s) {
  ::shutdown(static_cast<int>(s), SHUT_RDWR);
}
void close_socket(SocketHandle s) {
  ::close(static_cast<int>(s));
}

}  // namespace quvo::plugins::testing
