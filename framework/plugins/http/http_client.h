// The HTTP client seam under native HTTP, the attachment upload and the runtime download:
// one request at a time per call, response streamed to a sink, redirects left to the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quvo::plugins::http {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

// A request body read on demand, e.g. from a file, so it goes out without being held in memory.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::uint64_t size() const = 0;
  // Copies the bytes from `offset` on into `into`: how many (0 only at the end), or nothing when
  // they cannot be read. Called from the sending thread only.
  virtual std::optional<std::size_t> read_at(std::uint64_t offset,
                                             std::span<std::uint8_t> into) = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;  // absolute http(s); path and query go out exactly as given
  std::vector<Header> headers;
  std::vector<std::uint8_t> body;
  // Instead of `body`: pieces sent one after another, never joined, so a large upload goes out
  // without a second copy. The caller keeps them alive until send returns.
  std::vector<std::span<const std::uint8_t>> body_pieces;
  // Instead of either: a source read while sending. The caller keeps it alive until send returns.
  BodySource* body_source = nullptr;
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{0};  // whole exchange; 0 = no limit
  std::chrono::milliseconds idle_timeout{0};   // longest wait for the next byte; 0 = no limit
  bool use_cookies = true;                     // send from and store into the shared jar
};

struct ResponseHead {
  int status = 0;
  std::string status_text;
  std::vector<Header> headers;  // in the order received, names as the server spelt them
};

enum class ErrorKind {
  kInvalidRequest,  // refused before any traffic
  kConnect,         // name resolution or connection
  kTls,
  kTimeout,
  kCancelled,
  kNetwork,  // anything else on the wire
};

struct HttpError {
  ErrorKind kind;
  std::string message;
};

// Receives one response. Either callback may return false to stop the transfer
// (reported as kCancelled). on_body may block: that holds the transfer back.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual bool on_head(ResponseHead head) = 0;
  virtual bool on_body(std::span<const std::uint8_t> chunk) = 0;
};

// Cancels a request from any thread, before or while it runs.
class Cancellation {
 public:
  void cancel();
  bool cancelled() const;
  // Runs `wake` at once when already cancelled, else on cancel(); replaces the previous one.
  void on_cancel(std::function<void()> wake);
  void clear_on_cancel();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> wake_;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Blocks the calling thread until the response has ended, failed or been cancelled.
  virtual std::expected<void, HttpError> send(const Request& request, ResponseSink& sink,
                                              Cancellation& cancellation) = 0;
};

struct HttpClientOptions {
  std::filesystem::path cookie_file;  // empty: cookies live in memory only
  std::string user_agent = "QUVO Admin";
};

// libcurl on Linux, WinHTTP on Windows; one client keeps its connections alive
// and one cookie jar for every caller.
std::unique_ptr<HttpClient> make_http_client(const HttpClientOptions& options);

// Keeps a whole small response in memory (the update manifest); a body over `max_body_bytes`
// stops the transfer and sets `too_large`.
class BufferingSink final : public ResponseSink {
 public:
  explicit BufferingSink(std::size_t max_body_bytes) : max_(max_body_bytes) {}
  bool on_head(ResponseHead received) override;
  bool on_body(std::span<const std::uint8_t> chunk) override;

  ResponseHead head;
  std::vector<std::uint8_t> body;
  // Instead of `body`: pieces sent one after another, never joined, so a large upload goes out
  // without a second copy. The caller keeps them alive until send returns.
  std::vector<std::span<const std::uint8_t>> body_pieces;
  bool too_large = false;

 private:
  std::size_t max_;
};

// The value of the first header called `name` (ASCII case-insensitive).
const std::string* find_header(const std::vector<Header>& headers, std::string_view name);

}  // namespace quvo::plugins::http
