/*
 * Upgrades a TLS stream to a WebSocket and sends a session's frames over it until the session
 * closes, the peer goes away or the lifetime runs out. The main coroutine is the only writer,
 * while a second one keeps reading; they meet in a shared state holding two timers and a done
 * flag. Producers never touch the socket: they wake the writer, which then takes frames from the
 * session.
 */
#include "communication/realtime_socket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace quvo::server {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using error_code = boost::system::error_code;
using Socket = websocket::stream<TlsStream&>;

// Shared by the reader and the writer of one socket.
struct SocketState {
  explicit SocketState(net::any_io_executor executor) : wake(executor), deadline(executor) {}
  net::steady_timer wake;      // cancelled whenever the session may have something to send
  net::steady_timer deadline;  // the connection's lifetime
  bool done = false;
};

net::awaitable<void> read_loop(Socket& ws, std::shared_ptr<SocketState> state) {
  beast::flat_buffer buffer;
  // Beast handles pings, pongs and close frames inside a read, so one has to stay pending even
  // though client messages are discarded.
  for (;;) {
    error_code ec;
    // Client frames are ignored; one over the size limit fails the read and ends the socket.
    co_await ws.async_read(buffer, net::redirect_error(net::use_awaitable, ec));
    if (ec)
      break;
    buffer.consume(buffer.size());
  }
  state->done = true;
  state->wake.cancel();
}

}  // namespace

net::awaitable<void> run_realtime_socket(
    TlsStream& stream, const beast::http::request<beast::http::string_body>& request,
    std::shared_ptr<communication::RealtimeSession> session, WebSocketPort& port) {
  const communication::RealtimeLimits fixed;
  Socket ws(stream);
  // The WebSocket timeouts set below take over from the TCP stream's own timer, which would
  // otherwise cut off a long-lived connection.
  beast::get_lowest_layer(stream).expires_never();
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.keep_alive_pings = true;  // the server pings; a peer that stops answering is dropped
  ws.set_option(timeouts);
  ws.read_message_max(fixed.client_frame_bytes);
  ws.text(true);
  error_code ec;
  co_await ws.async_accept(request, net::redirect_error(net::use_awaitable, ec));
  if (ec) {
    session->ended();
    port.ended(*session);
    co_return;
  }
  auto executor = co_await net::this_coro::executor;
  auto state = std::make_shared<SocketState>(executor);
  // Producers call this from any thread, but a timer is not thread-safe, so the cancel is posted
  // to the socket's executor. Capturing the state keeps the timer alive for a late call.
  session->set_waker([state, executor] { net::post(executor, [state] { state->wake.cancel(); }); });
  state->deadline.expires_after(std::chrono::seconds(session->lifetime_seconds()));
  state->deadline.async_wait([state](const error_code& waited) {
    // Cancelling the timer also runs this handler, with an error set; only a real expiry ends the
    // connection.
    if (!waited) {
      state->done = true;
      state->wake.cancel();
    }
  });
  net::co_spawn(executor, read_loop(ws, state), net::detached);

  websocket::close_reason reason(websocket::close_code::normal);
  while (!state->done) {
    auto next = session->take();
    if (next.frame) {
      co_await ws.async_write(net::buffer(*next.frame),
                              net::redirect_error(net::use_awaitable, ec));
      if (ec)
        break;
    }
    if (next.close) {
      reason = websocket::close_reason(next.frame ? websocket::close_code::policy_error
                                                  : websocket::close_code::normal);
      break;
    }
    // Takes again before sleeping, since a wake that came during the write found no wait to
    // cancel.
    if (next.frame)
      continue;
    // Never expires by itself; only a cancel ends the wait, so its error is ignored.
    state->wake.expires_at(net::steady_timer::time_point::max());
    co_await state->wake.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
  // Reported before the close handshake, so a slow peer does not delay it.
  session->ended();
  port.ended(*session);
  state->deadline.cancel();
  if (ws.is_open())
    co_await ws.async_close(reason, net::redirect_error(net::use_awaitable, ec));
  // The reader ends once the close handshake completes or the socket fails.
  while (!state->done) {
    state->wake.expires_after(std::chrono::milliseconds(50));
    co_await state->wake.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
}

}  // namespace quvo::server
