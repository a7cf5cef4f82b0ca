#include "http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <charconv>
#include <thread>
#include <vector>

namespace quvo::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

http::response<http::string_body> to_beast(const HttpResponse& response, unsigned version,
                                           bool keep_alive) {
  http::response<http::string_body> out{static_cast<http::status>(response.status), version};
  out.set(http::field::server, "quvo-admin-server");
  for (const auto& [name, value] : response.headers) {
    out.insert(name, value);
  }
  out.body() = response.body;
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

HttpRequest from_beast(http::request<http::string_body>&& request, std::string remote,
                       bool secure) {
  HttpRequest out;
  out.method = std::string(request.method_string());
  out.target = std::string(request.target());
  for (const auto& field : request) {
    out.headers.emplace_back(
        to_lower(std::string_view(field.name_string().data(), field.name_string().size())),
        std::string(field.value()));
  }
  out.body = std::move(request.body());
  out.remote_address = std::move(remote);
  out.secure = secure;
  return out;
}

class Server final : public HttpServer {
 public:
  Server(HttpApplicationPort& app, HttpLimits limits)
      : app_(app), limits_(limits), ssl_context_(ssl::context::tls_server) {}

  std::expected<void, std::string> listen(const Endpoint& plain, const std::optional<Endpoint>& tls,
                                          const std::optional<TlsFiles>& files) {
    auto opened = open_acceptor(plain);
    if (!opened)
      return std::unexpected(opened.error());
    plain_acceptor_ = std::move(*opened);
    if (tls) {
      error_code ec;
      ssl_context_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                               ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                               ssl::context::no_tlsv1_1);
      ssl_context_.use_certificate_chain(
          net::buffer(files->certificate_pem.data(), files->certificate_pem.size()), ec);
      if (!ec) {
        ssl_context_.use_private_key(
            net::buffer(files->private_key_pem.data(), files->private_key_pem.size()),
            ssl::context::pem, ec);
      }
      if (ec)
        return std::unexpected("loading the TLS certificate: " + ec.message());
      auto tls_opened = open_acceptor(*tls);
      if (!tls_opened)
        return std::unexpected(tls_opened.error());
      tls_acceptor_ = std::move(*tls_opened);
    }
    return {};
  }

  uint16_t plain_port() const override { return plain_acceptor_->local_endpoint().port(); }
  std::optional<uint16_t> tls_port() const override {
    if (!tls_acceptor_)
      return std::nullopt;
    return tls_acceptor_->local_endpoint().port();
  }

  void run(int threads) override {
    net::signal_set signals(ioc_, SIGINT, SIGTERM);
    signals.async_wait([this](const error_code&, int) { ioc_.stop(); });
    spawn(accept_loop(*plain_acceptor_, false));
    if (tls_acceptor_)
      spawn(accept_loop(*tls_acceptor_, true));
    std::vector<std::jthread> workers;
    for (int i = 1; i < threads; ++i) {
      workers.emplace_back([this] { ioc_.run(); });
    }
    ioc_.run();
  }

 private:
  std::expected<std::unique_ptr<tcp::acceptor>, std::string> open_acceptor(const Endpoint& at) {
    error_code ec;
    auto address = net::ip::make_address(at.host, ec);
    if (ec)
      return std::unexpected("the address " + at.host + " is not an IP address");
    auto acceptor = std::make_unique<tcp::acceptor>(ioc_);
    tcp::endpoint endpoint(address, at.port);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec)
      acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
      acceptor->bind(endpoint, ec);
    if (!ec)
      acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      return std::unexpected("listening on " + at.host + ":" + std::to_string(at.port) + ": " +
                             ec.message());
    }
    return acceptor;
  }

  template <typename Awaitable>
  void spawn(Awaitable&& task) {
    net::co_spawn(ioc_, std::forward<Awaitable>(task), [](std::exception_ptr) {});
  }

  net::awaitable<void> accept_loop(tcp::acceptor& acceptor, bool secure) {
    for (;;) {
      error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(
          net::make_strand(ioc_), net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        if (ec == net::error::operation_aborted)
          co_return;
        continue;
      }
      auto executor = socket.get_executor();
      if (secure) {
        net::co_spawn(executor, serve_tls(std::move(socket)), [](std::exception_ptr) {});
      } else {
        net::co_spawn(executor, serve_plain(std::move(socket)), [](std::exception_ptr) {});
      }
    }
  }

  net::awaitable<void> serve_plain(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    co_await serve(stream, false);
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  net::awaitable<void> serve_tls(tcp::socket socket) {
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), ssl_context_);
    beast::get_lowest_layer(stream).expires_after(limits_.read_timeout);
    error_code ec;
    co_await stream.async_handshake(ssl::stream_base::server,
                                    net::redirect_error(net::use_awaitable, ec));
    if (ec)
      co_return;
    co_await serve(stream, true);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(net::redirect_error(net::use_awaitable, ec));
  }

  template <typename Stream>
  net::awaitable<void> serve(Stream& stream, bool secure) {
    std::string remote;
    {
      error_code ec;
      auto endpoint = beast::get_lowest_layer(stream).socket().remote_endpoint(ec);
      if (!ec)
        remote = endpoint.address().to_string();
    }
    beast::flat_buffer buffer;
    bool first = true;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(limits_.body_bytes);
      parser.header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
      beast::get_lowest_layer(stream).expires_after(first ? limits_.read_timeout
                                                          : limits_.idle_timeout);
      first = false;
      error_code ec;
      co_await http::async_read(stream, buffer, parser,
                                net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        if (ec == http::error::end_of_stream || ec == net::error::eof ||
            ec == net::error::connection_reset || ec == net::error::operation_aborted) {
          co_return;
        }
        std::optional<HttpResponse> refusal;
        if (ec == http::error::body_limit) {
          refusal = app_.transport_error(413, "PAYLOAD_TOO_LARGE", "请求正文超过大小限制");
        } else if (ec == http::error::header_limit) {
          refusal = app_.transport_error(431, "REQUEST_HEADERS_TOO_LARGE", "请求头过大");
        } else if (ec == beast::error::timeout) {
          // The stream has already closed the socket; nothing can be sent.
        } else {
          refusal = app_.transport_error(400, "MALFORMED_REQUEST", "请求格式无效");
        }
        if (refusal) {
          auto response = to_beast(*refusal, 11, false);
          beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
          error_code write_ec;
          co_await http::async_write(stream, response,
                                     net::redirect_error(net::use_awaitable, write_ec));
        }
        co_return;
      }
      auto request = parser.release();
      bool keep_alive = request.keep_alive();
      unsigned version = request.version();
      HttpResponse reply = app_.handle(from_beast(std::move(request), remote, secure));
      auto response = to_beast(reply, version, keep_alive);
      beast::get_lowest_layer(stream).expires_after(limits_.read_timeout);
      co_await http::async_write(stream, response, net::redirect_error(net::use_awaitable, ec));
      if (ec || !keep_alive)
        co_return;
    }
  }

  HttpApplicationPort& app_;
  HttpLimits limits_;
  net::io_context ioc_;
  ssl::context ssl_context_;
  std::unique_ptr<tcp::acceptor> plain_acceptor_;
  std::unique_ptr<tcp::acceptor> tls_acceptor_;
};

}  // namespace

std::expected<Endpoint, std::string> parse_endpoint(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    return std::unexpected("expected HOST:PORT, got \"" + text + "\"");
  }
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  unsigned port = 0;
  std::string_view digits = std::string_view(text).substr(colon + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port > 65535) {
    return std::unexpected("the port in \"" + text + "\" is not a number from 0 to 65535");
  }
  return Endpoint{host, static_cast<uint16_t>(port)};
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::create(
    HttpApplicationPort& app, const Endpoint& plain, const std::optional<Endpoint>& tls,
    const std::optional<TlsFiles>& tls_files, HttpLimits limits) {
  auto server = std::make_unique<Server>(app, limits);
  if (auto r = server->listen(plain, tls, tls_files); !r)
    return std::unexpected(r.error());
  return server;
}

}  // namespace quvo::server
