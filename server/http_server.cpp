#include "http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <limits>
#include <thread>
#include <type_traits>
#include <vector>

#include "communication/realtime_socket.h"
#include "private_file.h"

namespace quvo::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

http::response<http::string_body> to_beast(HttpResponse response, unsigned version, bool keep_alive,
                                           bool head_only) {
  http::response<http::string_body> out{static_cast<http::status>(response.status), version};
  out.set(http::field::server, "quvo-admin-server");
  for (auto& [name, value] : response.headers) {
    out.insert(name, value);
  }
  out.keep_alive(keep_alive);
  if (head_only) {
    // HEAD answers with the length the GET body would have, and no body.
    out.content_length(response.body.size());
  } else {
    out.body() = std::move(response.body);
    out.prepare_payload();
  }
  return out;
}

HttpRequest head_of(const http::request<http::string_body>& request, const std::string& remote,
                    bool secure) {
  HttpRequest out;
  out.method = std::string(request.method_string());
  out.target = std::string(request.target());
  for (const auto& field : request) {
    out.headers.emplace_back(
        to_lower(std::string_view(field.name_string().data(), field.name_string().size())),
        std::string(field.value()));
  }
  out.remote_address = remote;
  out.secure = secure;
  return out;
}

// RFC 9112: a body whose length cannot be known for certain must not be guessed at, and an
// HTTP/1.1 request names exactly one Host.
std::optional<std::string> framing_error(const HttpRequest& head, unsigned version) {
  size_t hosts = 0, lengths = 0;
  std::vector<std::string> codings;
  for (const auto& [name, value] : head.headers) {
    if (name == "host")
      ++hosts;
    else if (name == "content-length")
      ++lengths;
    else if (name == "transfer-encoding") {
      std::string_view rest(value);
      while (true) {
        auto comma = rest.find(',');
        codings.push_back(to_lower(trim(rest.substr(0, comma))));
        if (comma == std::string_view::npos)
          break;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  if (!codings.empty() && (codings.size() != 1 || codings.front() != "chunked" || lengths > 0))
    return "Transfer-Encoding 只支持单独的 chunked";
  if (hosts > 1 || (version >= 11 && hosts == 0))
    return "请求必须带且只带一个 Host 头";
  return std::nullopt;
}

// A read that ended because the client left or was too slow: there is no one to answer.
// After a time-out the stream has already closed the socket.
bool client_went_away(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof ||
         ec == net::error::connection_reset || ec == net::error::operation_aborted ||
         ec == beast::error::timeout;
}

// A request body written straight into a spool file as it arrives.
struct SpoolBody {
  using value_type = std::shared_ptr<SpoolFile>;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& file) : file_(file) {}
    void init(const boost::optional<std::uint64_t>&, error_code& ec) {
      ec = file_ ? error_code() : make_error_code(boost::system::errc::bad_file_descriptor);
    }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      size_t taken = 0;
      for (auto buffer : beast::buffers_range_ref(buffers)) {
        if (!file_->append({static_cast<const char*>(buffer.data()), buffer.size()})) {
          ec = make_error_code(boost::system::errc::io_error);
          return taken;
        }
        taken += buffer.size();
      }
      ec = {};
      return taken;
    }
    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& file_;
  };
};

struct WorkerLane {
  WorkerLane(int threads, size_t limit)
      : pool(static_cast<size_t>(std::max(1, threads))), limit(limit) {}
  net::thread_pool pool;
  std::atomic<size_t> pending{0};
  size_t limit;
};

class Server final : public HttpServer {
 public:
  Server(HttpApplicationPort& app, HttpLimits limits, WebSocketPort* websocket)
      : app_(app),
        websocket_(websocket),
        limits_(limits),
        ssl_context_(ssl::context::tls_server),
        signed_in_lane_(limits.workers, limits.queue_limit),
        anonymous_lane_(limits.anonymous_workers, limits.queue_limit) {}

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
    // Each I/O thread runs a context of its own and a connection stays on one of them: with
    // one context shared by all threads every step of a request woke another thread.
    for (int i = 1; i < threads; ++i)
      more_contexts_.push_back(std::make_unique<net::io_context>(1));
    auto stop_all = [this] {
      ioc_.stop();
      for (auto& context : more_contexts_)
        context->stop();
    };
    net::signal_set signals(ioc_, SIGINT, SIGTERM);
    signals.async_wait([&stop_all](const error_code&, int) { stop_all(); });
    spawn(accept_loop(*plain_acceptor_, false));
    if (tls_acceptor_)
      spawn(accept_loop(*tls_acceptor_, true));
    {
      std::vector<std::jthread> io_threads;
      for (auto& context : more_contexts_) {
        io_threads.emplace_back([&context] {
          // Idle until stopped: its connections come and go.
          auto work = net::make_work_guard(*context);
          context->run();
        });
      }
      ioc_.run();
      // The listeners have ended: so do the other threads.
      stop_all();
    }
    // Requests still on a worker finish before the application goes away.
    signed_in_lane_.pool.join();
    anonymous_lane_.pool.join();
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

  // The context a new connection lives on, in turn. A context has one thread, so a
  // connection's steps never run at once and need no strand.
  net::io_context& next_context() {
    size_t turn = next_turn_++ % (more_contexts_.size() + 1);
    return turn == 0 ? ioc_ : *more_contexts_[turn - 1];
  }

  template <typename Awaitable>
  void spawn(Awaitable&& task) {
    net::co_spawn(ioc_, std::forward<Awaitable>(task), [](std::exception_ptr) {});
  }

  // Counts an open connection for as long as it lives.
  struct ConnectionSlot {
    explicit ConnectionSlot(std::atomic<size_t>& count) : count_(count) { ++count_; }
    ~ConnectionSlot() { --count_; }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    std::atomic<size_t>& count_;
  };

  net::awaitable<void> accept_loop(tcp::acceptor& acceptor, bool secure) {
    net::steady_timer backoff(co_await net::this_coro::executor);
    auto pause = std::chrono::milliseconds(0);
    for (;;) {
      error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(
          next_context(), net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        if (ec == net::error::operation_aborted)
          co_return;
        if (ec == net::error::connection_aborted)
          continue;
        // Out of descriptors (EMFILE, ENFILE) or memory: retrying at once would only spin.
        pause =
            std::clamp(pause * 2, std::chrono::milliseconds(20), std::chrono::milliseconds(1000));
        backoff.expires_after(pause);
        co_await backoff.async_wait(net::redirect_error(net::use_awaitable, ec));
        continue;
      }
      pause = std::chrono::milliseconds(0);
      auto executor = socket.get_executor();
      auto slot = std::make_shared<ConnectionSlot>(open_connections_);
      if (open_connections_ > limits_.max_connections) {
        net::co_spawn(executor, refuse_busy(std::move(socket), slot), [](std::exception_ptr) {});
      } else if (secure) {
        net::co_spawn(executor, serve_tls(std::move(socket), slot), [](std::exception_ptr) {});
      } else {
        net::co_spawn(executor, serve_plain(std::move(socket), slot), [](std::exception_ptr) {});
      }
    }
  }

  net::awaitable<void> refuse_busy(tcp::socket socket, std::shared_ptr<ConnectionSlot>) {
    beast::tcp_stream stream(std::move(socket));
    stream.expires_after(std::chrono::seconds(2));
    auto response =
        to_beast(app_.transport_error(503, "TOO_MANY_CONNECTIONS", "服务暂时不可用，请稍后重试"),
                 11, false, false);
    error_code ec;
    co_await http::async_write(stream, response, net::redirect_error(net::use_awaitable, ec));
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  net::awaitable<void> serve_plain(tcp::socket socket, std::shared_ptr<ConnectionSlot>) {
    beast::tcp_stream stream(std::move(socket));
    co_await serve(stream, false);
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  net::awaitable<void> serve_tls(tcp::socket socket, std::shared_ptr<ConnectionSlot>) {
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

  // Runs `job` on a worker of `lane` and resumes on the connection's own executor; nothing
  // when the lane's queue is full.
  template <typename Job>
  net::awaitable<std::optional<std::invoke_result_t<Job>>> on_worker(WorkerLane& lane, Job job) {
    using Result = std::invoke_result_t<Job>;
    if (lane.pending.fetch_add(1) >= lane.limit) {
      --lane.pending;
      co_return std::nullopt;
    }
    Result result = co_await net::async_initiate<decltype(net::use_awaitable), void(Result)>(
        [&lane](auto handler, Job job) {
          auto resume = net::get_associated_executor(handler);
          net::post(lane.pool, [&lane, handler = std::move(handler), job = std::move(job),
                                resume]() mutable {
            Result out = job();
            std::function<void()> after;
            if constexpr (std::is_same_v<Result, HttpResponse>)
              after = std::exchange(out.after_reply, nullptr);
            net::post(resume, [handler = std::move(handler), out = std::move(out)]() mutable {
              std::move(handler)(std::move(out));
            });
            if (after) {
              try {
                after();
              } catch (...) {
                std::fprintf(stderr, "quvo-admin-server: work after a reply threw\n");
              }
            }
            --lane.pending;
          });
        },
        net::use_awaitable, std::move(job));
    co_return std::optional<Result>(std::move(result));
  }

  HttpResponse internal_failure(const char* what) {
    std::fprintf(stderr, "quvo-admin-server: %s threw\n", what);
    return app_.transport_error(500, "INTERNAL_ERROR", "服务暂时不可用，请稍后重试");
  }

  // The answer to a request that could not be read to its end.
  HttpResponse read_refusal(const error_code& ec, size_t body_limit) {
    if (ec == http::error::body_limit)
      return app_.body_too_large(body_limit);
    if (ec == http::error::header_limit)
      return app_.transport_error(431, "REQUEST_HEADERS_TOO_LARGE", "请求头过大");
    if (ec == boost::system::errc::io_error)
      return app_.transport_error(503, "SERVER_BUSY", "服务繁忙，请稍后重试");
    return app_.transport_error(400, "MALFORMED_REQUEST", "请求格式无效");
  }

  HttpResponse busy() { return app_.transport_error(503, "SERVER_BUSY", "服务繁忙，请稍后重试"); }

  // Memory held by one body over the default bound, from before it is read until its request
  // is done.
  class UploadShare {
   public:
    UploadShare(std::atomic<size_t>& used, size_t bytes) : used_(used), bytes_(bytes) {}
    ~UploadShare() { used_ -= bytes_; }
    UploadShare(const UploadShare&) = delete;
    UploadShare& operator=(const UploadShare&) = delete;

   private:
    std::atomic<size_t>& used_;
    size_t bytes_;
  };

  bool reserve_upload(std::optional<UploadShare>& share, size_t bytes) {
    size_t used = upload_used_.load();
    do {
      if (used > limits_.upload_memory_bytes || bytes > limits_.upload_memory_bytes - used)
        return false;
    } while (!upload_used_.compare_exchange_weak(used, used + bytes));
    share.emplace(upload_used_, bytes);
    return true;
  }

  template <typename Stream>
  net::awaitable<void> write(Stream& stream, HttpResponse response, unsigned version,
                             bool keep_alive, bool head_only, error_code& ec) {
    auto out = to_beast(std::move(response), version, keep_alive, head_only);
    beast::get_lowest_layer(stream).expires_after(limits_.read_timeout);
    co_await http::async_write(stream, out, net::redirect_error(net::use_awaitable, ec));
  }

  // After a refusal the client may still be sending its body. Closing now would reset the
  // connection and the client would never read the refusal, so the rest is read and dropped
  // for a while.
  template <typename Stream>
  net::awaitable<void> linger(Stream& stream) {
    error_code ec;
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
    beast::get_lowest_layer(stream).expires_after(limits_.linger);
    std::vector<char> sink(64 * 1024);
    size_t dropped = 0;
    while (dropped < limits_.discard_bytes) {
      size_t n = co_await stream.async_read_some(net::buffer(sink),
                                                 net::redirect_error(net::use_awaitable, ec));
      if (ec)
        break;
      dropped += n;
    }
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
      // The route's own bound is known only once the head is read (the parser would hold a
      // declared length against the bound it has); the body is never read before it is set.
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      parser.header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
      beast::get_lowest_layer(stream).expires_after(first ? limits_.read_timeout
                                                          : limits_.idle_timeout);
      first = false;
      error_code ec;
      co_await http::async_read_header(stream, buffer, parser,
                                       net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        if (client_went_away(ec))
          co_return;
        HttpResponse refusal = read_refusal(ec, limits_.body_bytes);
        co_await write(stream, std::move(refusal), 11, false, false, ec);
        if (!ec)
          co_await linger(stream);
        co_return;
      }

      const auto& message = parser.get();
      unsigned version = message.version();
      bool keep_alive = message.keep_alive();
      bool head_only = message.method() == http::verb::head;
      HttpRequest request = head_of(message, remote, secure);
      if (websocket_ != nullptr && websocket_->wants(request)) {
        co_await serve_websocket(stream, message, request, secure);
        co_return;
      }
      bool has_body = parser.chunked() || parser.content_length().value_or(0) > 0;

      std::optional<HttpResponse> refusal;
      RequestPlan plan;
      // After a framing error nothing that follows on the connection can be trusted.
      bool out_of_step = false;
      if (auto framing = framing_error(request, version)) {
        refusal = app_.transport_error(400, "MALFORMED_REQUEST", *framing);
        out_of_step = true;
      } else {
        try {
          plan = app_.plan(request);
        } catch (...) {
          plan.refusal = internal_failure("planning a request");
        }
        refusal = std::move(plan.refusal);
      }
      WorkerLane& lane = plan.lane == Lane::kAnonymous ? anonymous_lane_ : signed_in_lane_;
      if (!refusal && has_body && plan.admit_before_body) {
        auto admitted = co_await on_worker(lane, [this, &request]() -> std::optional<HttpResponse> {
          try {
            return app_.admit(request);
          } catch (...) {
            return internal_failure("admitting a request");
          }
        });
        if (admitted)
          refusal = std::move(*admitted);
        else
          refusal = busy();
      }
      size_t body_limit = plan.body_limit != 0 ? plan.body_limit : limits_.body_bytes;
      if (!refusal && parser.content_length().value_or(0) > body_limit)
        refusal = read_refusal(http::error::body_limit, body_limit);
      // A chunked body may grow to the route's bound, so that much is set aside for it.
      size_t body_bytes = parser.content_length().value_or(body_limit);
      std::optional<UploadShare> upload_share;
      // A route that takes its body into a file holds no memory for it.
      std::shared_ptr<SpoolFile> spool;
      if (!refusal && has_body && plan.file_body_deadline.count() > 0) {
        auto created = SpoolFile::create(limits_.spool_dir);
        if (created) {
          spool = std::make_shared<SpoolFile>(std::move(*created));
        } else {
          std::fprintf(stderr, "quvo-admin-server: %s\n", created.error().c_str());
          refusal = busy();
        }
      } else if (!refusal && has_body && body_bytes > limits_.body_bytes &&
                 !reserve_upload(upload_share, body_bytes)) {
        refusal = busy();
      }
      if (refusal) {
        // Without a body the connection is still in step and may stay open.
        bool stay = keep_alive && !has_body && !out_of_step;
        co_await write(stream, std::move(*refusal), version, stay, head_only, ec);
        if (ec)
          co_return;
        if (stay)
          continue;
        if (has_body || out_of_step)
          co_await linger(stream);
        co_return;
      }

      if (has_body) {
        // Beast reads no more than the buffer's spare room (at least 512 bytes) at a time, so
        // a large body gets room for 64 KiB pieces while it is read, and gives it back after.
        constexpr size_t kBodyPiece = 64 * 1024;
        bool roomy = body_bytes > 4096;
        if (roomy)
          buffer.reserve(std::min(body_bytes, kBodyPiece));
        if (iequals(trim(request.header("expect").value_or("")), "100-continue")) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          co_await net::async_write(stream, net::buffer(kContinue.data(), kContinue.size()),
                                    net::redirect_error(net::use_awaitable, ec));
          if (ec)
            co_return;
        }
        if (spool) {
          // The head is read; the rest goes to the file, all of it within the route's deadline.
          http::request_parser<SpoolBody> file_parser(std::move(parser));
          file_parser.body_limit(body_limit);
          file_parser.get().body() = spool;
          beast::get_lowest_layer(stream).expires_after(limits_.file_body_timeout.count() > 0
                                                            ? limits_.file_body_timeout
                                                            : plan.file_body_deadline);
          co_await http::async_read(stream, buffer, file_parser,
                                    net::redirect_error(net::use_awaitable, ec));
          if (!ec) {
            if (auto mapped = spool->map(); !mapped) {
              std::fprintf(stderr, "quvo-admin-server: %s\n", mapped.error().c_str());
              ec = make_error_code(boost::system::errc::io_error);
            }
          }
        } else {
          parser.body_limit(body_limit);
          // A large upload gets a second per MiB beyond the default bound on top of the read
          // time-out, so a client on an ordinary link can finish one.
          auto read_time = limits_.read_timeout;
          if (upload_share)
            read_time += std::chrono::seconds((body_bytes - limits_.body_bytes) >> 20);
          beast::get_lowest_layer(stream).expires_after(read_time);
          co_await http::async_read(stream, buffer, parser,
                                    net::redirect_error(net::use_awaitable, ec));
        }
        if (ec) {
          if (client_went_away(ec))
            co_return;
          // Built before the co_await: GCC 12 destroys temporaries in it twice.
          HttpResponse failed = read_refusal(ec, body_limit);
          co_await write(stream, std::move(failed), version, false, false, ec);
          if (!ec)
            co_await linger(stream);
          co_return;
        }
        if (roomy)
          buffer.shrink_to_fit();
        if (spool)
          request.body_file = std::move(spool);
        else
          request.body = std::move(parser.get().body());
      }

      // A reply kept in memory needs no worker: the two hand-offs would cost more than it.
      if (plan.at_once && !has_body) {
        std::optional<HttpResponse> answered;
        try {
          answered = app_.answer_at_once(request);
        } catch (...) {
          answered.reset();
        }
        if (answered) {
          co_await write(stream, std::move(*answered), version, keep_alive, head_only, ec);
          if (ec || !keep_alive)
            co_return;
          continue;
        }
      }
      auto handled = co_await on_worker(lane, [this, &request]() -> HttpResponse {
        try {
          return app_.handle(request);
        } catch (...) {
          return internal_failure("handling a request");
        }
      });
      HttpResponse reply = handled ? std::move(*handled) : busy();
      request.body = std::string();
      request.body_file.reset();
      upload_share.reset();
      co_await write(stream, std::move(reply), version, keep_alive, head_only, ec);
      if (ec || !keep_alive)
        co_return;
    }
  }

  // A WebSocket request leaves the HTTP loop: refused here, or run until it closes.
  template <typename Stream>
  net::awaitable<void> serve_websocket(Stream& stream,
                                       const http::request<http::string_body>& message,
                                       const HttpRequest& request, bool secure) {
    auto admitted = co_await on_worker(
        signed_in_lane_, [this, &request, secure]() -> communication::RealtimeAdmission {
          try {
            return websocket_->admit(request, secure);
          } catch (...) {
            return internal_failure("admitting a WebSocket");
          }
        });
    error_code ec;
    if (!admitted) {
      co_await write(stream, busy(), message.version(), false, false, ec);
      co_return;
    }
    if (auto* refused = std::get_if<HttpResponse>(&*admitted)) {
      HttpResponse refusal = std::move(*refused);
      co_await write(stream, std::move(refusal), message.version(), false, false, ec);
      co_return;
    }
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      auto session = std::get<std::shared_ptr<communication::RealtimeSession>>(*admitted);
      co_await run_realtime_socket(stream, message, std::move(session), *websocket_);
    }
  }

  HttpApplicationPort& app_;
  WebSocketPort* websocket_;
  HttpLimits limits_;
  // The listeners, the signals and every connection's turn; more_contexts_ take the others.
  // Those go last: an accept still pending on ioc_ when it goes holds a socket of theirs.
  std::vector<std::unique_ptr<net::io_context>> more_contexts_;
  net::io_context ioc_{1};
  size_t next_turn_ = 0;
  ssl::context ssl_context_;
  std::unique_ptr<tcp::acceptor> plain_acceptor_;
  std::unique_ptr<tcp::acceptor> tls_acceptor_;
  std::atomic<size_t> open_connections_{0};
  std::atomic<size_t> upload_used_{0};
  // Declared after the io_context, so they are gone before it is.
  WorkerLane signed_in_lane_;
  WorkerLane anonymous_lane_;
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
    const std::optional<TlsFiles>& tls_files, HttpLimits limits, WebSocketPort* websocket) {
  auto server = std::make_unique<Server>(app, limits, websocket);
  if (auto r = server->listen(plain, tls, tls_files); !r)
    return std::unexpected(r.error());
  return server;
}

}  // namespace quvo::server
