/*
 * Checks a request, adds cookies and hands it to a Transport, whose response flows back through a
 * wrapping sink that feeds the cookie jar before the caller's sink sees the head. A malformed URL,
 * method, header or body combination is refused before the transport is called. One transport and
 * one jar serve a client's calls, while Cancellation carries a flag and a wake function, both
 * guarded by its mutex, between the cancelling thread and the sending one.
 */
#include "http/http_client.h"

#include "common/text.h"
#include "http/cookie_jar.h"
#include "http/http_transport.h"

namespace quvo::plugins::http {

void Cancellation::cancel() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
      return;
    }
    cancelled_ = true;
    wake = wake_;
  }
  // Runs outside the lock, so the wake function may itself call cancelled() without deadlocking on
  // the non-recursive mutex. A second cancel() returned above, so it does not wake again.
  if (wake) {
    wake();
  }
}

bool Cancellation::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void Cancellation::on_cancel(std::function<void()> wake) {
  std::unique_lock lock(mutex_);
  wake_ = std::move(wake);
  // Covers a cancel that came before registration, which would otherwise wake nobody. The copy is
  // taken under the lock because another thread may replace or clear wake_ once it is released.
  if (cancelled_ && wake_) {
    auto copy = wake_;
    lock.unlock();
    copy();
  }
}

void Cancellation::clear_on_cancel() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

// Returns a pointer into `headers`, valid only while that vector is unchanged, or nullptr when no
// name matches.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  for (const Header& h : headers) {
    if (ascii_lower(h.name) == wanted) {
      return &h.value;
    }
  }
  return nullptr;
}

namespace {

bool valid_token(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F ||
        std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Refuses CR, LF and NUL, so a value cannot break out of its header line; an empty value passes.
// The unsigned cast matters: a byte such as 0xC3 is 195 here, but negative as a signed char, and
// would be refused as a control character.
bool valid_header_value(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F)
      return false;
  }
  return true;
}

// Stores Set-Cookie headers as they arrive, then forwards the head.
class CookieStoringSink final : public ResponseSink {
 public:
  CookieStoringSink(ResponseSink& inner, CookieJar* jar, const HttpUrl& url)
      : inner_(inner), jar_(jar), url_(url) {}
  bool on_head(ResponseHead head) override {
    if (jar_ != nullptr) {
      const std::int64_t now = unix_now_ms();
      for (const Header& h : head.headers) {
        if (ascii_lower(h.name) == "set-cookie") {
          jar_->store(url_, h.value, now);
        }
      }
    }
    return inner_.on_head(std::move(head));
  }
  bool on_body(std::span<const std::uint8_t> chunk) override { return inner_.on_body(chunk); }

 private:
  ResponseSink& inner_;
  CookieJar* jar_;
  const HttpUrl& url_;
};

class PortableClient final : public HttpClient {
 public:
  PortableClient(std::unique_ptr<Transport> transport, const HttpClientOptions& options)
      : transport_(std::move(transport)), jar_(options.cookie_file) {}

  std::expected<void, HttpError> send(const Request& request, ResponseSink& sink,
                                      Cancellation& cancellation) override {
    auto url = parse_http_url(request.url);
    if (!url) {
      return std::unexpected(HttpError{ErrorKind::kInvalidRequest, url.error()});
    }
    if (!valid_token(request.method)) {
      return std::unexpected(
          HttpError{ErrorKind::kInvalidRequest, "invalid method: " + request.method});
    }
    // Counts the body forms in use: none gives 0 and passes, `body` plus `body_source` gives 2 and
    // is refused.
    if ((!request.body.empty() ? 1 : 0) + (!request.body_pieces.empty() ? 1 : 0) +
            (request.body_source != nullptr ? 1 : 0) >
        1) {
      return std::unexpected(HttpError{ErrorKind::kInvalidRequest,
                                       "a request has a body, body pieces or a body source, one"});
    }
    Request outgoing = request;
    for (const Header& h : outgoing.headers) {
      if (!valid_token(h.name) || !valid_header_value(h.value)) {
        return std::unexpected(HttpError{ErrorKind::kInvalidRequest, "invalid header: " + h.name});
      }
    }
    if (request.use_cookies) {
      const std::string cookies = jar_.cookie_header(*url, unix_now_ms());
      if (!cookies.empty()) {
        // Joins the jar's cookies to a Cookie header the caller set, keeping a single header:
        // "a=1" and "b=2" become "a=1; b=2".
        auto it = std::find_if(outgoing.headers.begin(), outgoing.headers.end(),
                               [](const Header& h) { return ascii_lower(h.name) == "cookie"; });
        if (it == outgoing.headers.end()) {
          outgoing.headers.push_back({"Cookie", cookies});
        } else {
          it->value += "; " + cookies;
        }
      }
    }
    if (cancellation.cancelled()) {
      return std::unexpected(HttpError{ErrorKind::kCancelled, "request cancelled"});
    }
    CookieStoringSink cookie_sink(sink, request.use_cookies ? &jar_ : nullptr, *url);
    return transport_->exchange(outgoing, *url, cookie_sink, cancellation);
  }

 private:
  std::unique_ptr<Transport> transport_;
  CookieJar jar_;
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client_over(std::unique_ptr<Transport> transport,
                                                  const HttpClientOptions& options) {
  return std::make_unique<PortableClient>(std::move(transport), options);
}

std::unique_ptr<HttpClient> make_http_client(const HttpClientOptions& options) {
  return make_http_client_over(make_platform_transport(options), options);
}

bool BufferingSink::on_head(ResponseHead received) {
  head = std::move(received);
  return true;
}

bool BufferingSink::on_body(std::span<const std::uint8_t> chunk) {
  // Subtracting from the limit avoids an overflowing sum. With a limit of 100 and 90 bytes held, a
  // chunk of 10 fits, while one of 11 is dropped whole and stops the transfer.
  if (chunk.size() > max_ - body.size()) {
    too_large = true;
    return false;
  }
  body.insert(body.end(), chunk.begin(), chunk.end());
  return true;
}

}  // namespace quvo::plugins::http
