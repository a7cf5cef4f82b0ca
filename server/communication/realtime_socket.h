// The realtime WebSocket on an upgraded TLS connection. Only the HTTP layer includes this:
// Beast stays out of the domains.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <memory>

#include "communication/realtime_service.h"

namespace quvo::server {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// What the HTTP server asks about a request on a WebSocket path.
class WebSocketPort {
 public:
  virtual ~WebSocketPort() = default;
  // I/O thread, no database work.
  virtual bool wants(const HttpRequest& head) const = 0;
  // Worker thread. The plain listener always gets a refusal.
  virtual communication::RealtimeAdmission admit(const HttpRequest& head, bool secure) = 0;
  virtual void ended(const communication::RealtimeSession& session) = 0;
};

// Accepts the upgrade and runs the socket until either side closes it or its time is up.
boost::asio::awaitable<void> run_realtime_socket(
    TlsStream& stream, const boost::beast::http::request<boost::beast::http::string_body>& request,
    std::shared_ptr<communication::RealtimeSession> session, WebSocketPort& port);

}  // namespace quvo::server
