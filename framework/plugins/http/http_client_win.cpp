// WinHTTP binding: one session handle pools connections (keep-alive); each exchange runs
// synchronously on the caller's thread, and a cancel closes its request handle.
#include <windows.h>

#include <winhttp.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "common/text.h"
#include "http/http_transport.h"

namespace quvo::plugins::http {
namespace {

using Clock = std::chrono::steady_clock;

struct InternetCloser {
  void operator()(HINTERNET h) const {
    if (h != nullptr)
      WinHttpCloseHandle(h);
  }
};
using UniqueInternet = std::unique_ptr<void, InternetCloser>;

// Header bytes travel one to one: WinHTTP narrows each character back to a byte.
std::wstring widen_bytes(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (char c : s)
    out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

std::string narrow_bytes(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  for (wchar_t c : s)
    out.push_back(static_cast<char>(c & 0xFF));
  return out;
}

HttpError winhttp_error(std::string_view step, DWORD code) {
  ErrorKind kind = ErrorKind::kNetwork;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine reports for a receive time-out
      kind = ErrorKind::kTimeout;
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CONNECTION_ERROR:
      kind = code == ERROR_WINHTTP_CONNECTION_ERROR ? ErrorKind::kNetwork : ErrorKind::kConnect;
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      kind = ErrorKind::kTls;
      break;
    default:
      break;
  }
  return HttpError{kind, std::string(step) + ": WinHTTP error " + std::to_string(code)};
}

// The request handle as both the exchange and a canceller see it.
struct SharedRequest {
  std::mutex mutex;
  HINTERNET handle = nullptr;
  void close() {
    std::lock_guard lock(mutex);
    if (handle != nullptr) {
      WinHttpCloseHandle(handle);
      handle = nullptr;
    }
  }
};

DWORD clamp_ms(std::chrono::milliseconds ms) {
  if (ms.count() <= 0)
    return 0;  // WinHTTP: 0 means no limit
  return static_cast<DWORD>(std::min<long long>(ms.count(), 0x7FFFFFFF));
}

class WinHttpTransport final : public Transport {
 public:
  explicit WinHttpTransport(const HttpClientOptions& options) {
    const std::wstring agent = utf8_to_wide(options.user_agent).value_or(L"QUVO Admin");
    session_.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (session_) {
      DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
      WinHttpSetOption(session_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    }
  }

  std::expected<void, HttpError> exchange(const Request& request, const HttpUrl& url,
                                          ResponseSink& sink, Cancellation& cancellation) override {
    if (!session_) {
      return std::unexpected(winhttp_error("cannot open a WinHTTP session", GetLastError()));
    }
    const Clock::time_point deadline = Clock::now() + request.total_timeout;
    const bool limited = request.total_timeout.count() > 0;
    std::string host = url.host;
    if (host.starts_with("["))
      host = host.substr(1, host.size() - 2);
    UniqueInternet connection(WinHttpConnect(session_.get(), widen_bytes(host).c_str(),
                                             static_cast<INTERNET_PORT>(url.port), 0));
    if (!connection) {
      return std::unexpected(winhttp_error("cannot connect", GetLastError()));
    }
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (url.scheme == "https")
      flags |= WINHTTP_FLAG_SECURE;
    auto shared = std::make_shared<SharedRequest>();
    shared->handle = WinHttpOpenRequest(connection.get(), widen_bytes(request.method).c_str(),
                                        widen_bytes(url.target).c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (shared->handle == nullptr) {
      return std::unexpected(winhttp_error("cannot open the request", GetLastError()));
    }
    struct CloseAtEnd {
      std::shared_ptr<SharedRequest> shared;
      Cancellation& cancellation;
      ~CloseAtEnd() {
        cancellation.clear_on_cancel();
        shared->close();
      }
    } close_at_end{shared, cancellation};
    HINTERNET req = shared->handle;

    // Cookies come from our own jar and redirects are the caller's; no automatic logon.
    DWORD features =
        WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(req, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
    const DWORD connect_ms = clamp_ms(request.connect_timeout);
    const DWORD total_ms = clamp_ms(request.total_timeout);
    const DWORD idle_ms = clamp_ms(request.idle_timeout);
    const DWORD receive_ms =
        idle_ms != 0 ? (total_ms != 0 ? std::min(idle_ms, total_ms) : idle_ms) : total_ms;
    WinHttpSetTimeouts(req, static_cast<int>(connect_ms), static_cast<int>(connect_ms),
                       static_cast<int>(total_ms), static_cast<int>(receive_ms));
    // WinHTTP has no limit for the whole exchange: each step gets what is left of it.
    const auto time_left = [&]() -> std::optional<DWORD> {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        return std::nullopt;
      return clamp_ms(left);
    };
    const auto limit_step = [&](DWORD option, DWORD cap) -> bool {
      if (!limited)
        return true;
      auto left = time_left();
      if (!left)
        return false;
      DWORD wait = cap != 0 ? std::min(*left, cap) : *left;
      WinHttpSetOption(req, option, &wait, sizeof wait);
      return true;
    };

    std::wstring headers;
    for (const Header& h : request.headers) {
      headers += widen_bytes(h.name) + L": " + widen_bytes(h.value) + L"\r\n";
    }
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(req, headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return std::unexpected(winhttp_error("cannot add the request headers", GetLastError()));
    }
    cancellation.on_cancel([shared] { shared->close(); });
    if (cancellation.cancelled()) {
      return std::unexpected(HttpError{ErrorKind::kCancelled, "request cancelled"});
    }

    const auto failed = [&](std::string_view step) -> std::unexpected<HttpError> {
      const DWORD code = GetLastError();
      if (cancellation.cancelled()) {
        return std::unexpected(HttpError{ErrorKind::kCancelled, "request cancelled"});
      }
      if (limited && Clock::now() >= deadline) {
        return std::unexpected(HttpError{ErrorKind::kTimeout, "time limit reached"});
      }
      return std::unexpected(winhttp_error(step, code));
    };

    const auto timed_out = [] {
      return std::unexpected(HttpError{ErrorKind::kTimeout, "time limit reached"});
    };
    if (!limit_step(WINHTTP_OPTION_CONNECT_TIMEOUT, connect_ms) ||
        !limit_step(WINHTTP_OPTION_RESOLVE_TIMEOUT, connect_ms) ||
        !limit_step(WINHTTP_OPTION_SEND_TIMEOUT, 0)) {
      return timed_out();
    }
    if (request.body_pieces.empty() && request.body_source == nullptr) {
      const auto size = static_cast<DWORD>(request.body.size());
      void* body = request.body.empty() ? WINHTTP_NO_REQUEST_DATA
                                        : const_cast<std::uint8_t*>(request.body.data());
      if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size, 0)) {
        return failed("cannot send the request");
      }
    } else {
      std::uint64_t total = 0;
      for (const auto& piece : request.body_pieces)
        total += piece.size();
      if (request.body_source != nullptr)
        total = request.body_source->size();
      if (total > 0xFFFFFFFFu) {
        return std::unexpected(HttpError{ErrorKind::kInvalidRequest, "request body too large"});
      }
      if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                              static_cast<DWORD>(total), 0)) {
        return failed("cannot send the request");
      }
      // Written straight from the caller's pieces, a slice at a time so the limit holds.
      constexpr std::size_t kSlice = 1024 * 1024;
      if (request.body_source != nullptr) {
        // Read a slice at a time into one buffer, so the body is never held whole.
        std::vector<std::uint8_t> slice(
            static_cast<std::size_t>(std::min<std::uint64_t>(kSlice, total)));
        for (std::uint64_t at = 0; at < total;) {
          if (!limit_step(WINHTTP_OPTION_SEND_TIMEOUT, 0))
            return timed_out();
          auto n = request.body_source->read_at(at, slice);
          if (!n || *n == 0)
            return failed("cannot read the request body");
          for (std::size_t sent = 0; sent < *n;) {
            DWORD written = 0;
            if (!WinHttpWriteData(req, slice.data() + sent, static_cast<DWORD>(*n - sent),
                                  &written) ||
                written == 0) {
              return failed("cannot send the request body");
            }
            sent += written;
          }
          at += *n;
        }
      }
      for (const auto& piece : request.body_pieces) {
        for (std::size_t at = 0; at < piece.size();) {
          if (!limit_step(WINHTTP_OPTION_SEND_TIMEOUT, 0))
            return timed_out();
          const auto n = static_cast<DWORD>(std::min(kSlice, piece.size() - at));
          DWORD written = 0;
          if (!WinHttpWriteData(req, piece.data() + at, n, &written) || written == 0) {
            return failed("cannot send the request body");
          }
          at += written;
        }
      }
    }
    if (!limit_step(WINHTTP_OPTION_RECEIVE_TIMEOUT, idle_ms) ||
        !limit_step(WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, 0)) {
      return timed_out();
    }
    if (!WinHttpReceiveResponse(req, nullptr)) {
      return failed("no response");
    }

    ResponseHead head;
    DWORD status = 0;
    DWORD status_size = sizeof status;
    WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                        WINHTTP_NO_HEADER_INDEX);
    head.status = static_cast<int>(status);
    head.status_text = query_string(req, WINHTTP_QUERY_STATUS_TEXT);
    const std::string raw = query_string(req, WINHTTP_QUERY_RAW_HEADERS_CRLF);
    std::size_t pos = raw.find("\r\n");  // skip the status line
    while (pos != std::string::npos && pos + 2 < raw.size()) {
      const std::size_t next = raw.find("\r\n", pos + 2);
      const std::string line =
          raw.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      pos = next;
      const std::size_t colon = line.find(':');
      if (line.empty() || colon == std::string::npos)
        continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
      head.headers.push_back({line.substr(0, colon), value});
    }
    if (!sink.on_head(std::move(head))) {
      return std::unexpected(HttpError{ErrorKind::kCancelled, "request cancelled"});
    }
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (true) {
      if (limited) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
          return std::unexpected(HttpError{ErrorKind::kTimeout, "time limit reached"});
        }
        DWORD wait = clamp_ms(left);
        if (idle_ms != 0)
          wait = std::min(wait, idle_ms);
        WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);
      }
      DWORD read = 0;
      if (!WinHttpReadData(req, buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
        return failed("cannot read the response body");
      }
      if (read == 0)
        break;
      if (!sink.on_body({buffer.data(), read})) {
        return std::unexpected(HttpError{ErrorKind::kCancelled, "request cancelled"});
      }
    }
    return {};
  }

 private:
  static std::string query_string(HINTERNET req, DWORD what) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(req, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0)
      return {};
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(req, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
      return {};
    }
    text.resize(bytes / sizeof(wchar_t));
    return narrow_bytes(text);
  }

  UniqueInternet session_;
};

}  // namespace

std::unique_ptr<Transport> make_platform_transport(const HttpClientOptions& options) {
  return std::make_unique<WinHttpTransport>(options);
}

}  // namespace quvo::plugins::http
