// The HTTP client's cookie store: shared by every window, persistent cookies kept on disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_url.h"

namespace quvo::plugins::http {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case, no leading dot
  bool host_only = true;
  std::string path;
  bool secure = false;
  bool http_only = false;
  std::optional<std::int64_t> expires_unix_ms;  // none: a session cookie
  std::int64_t created_unix_ms = 0;
};

// Parses a cookie date (the lenient algorithm browsers use for Expires).
std::optional<std::int64_t> parse_cookie_date(std::string_view text);

class CookieJar {
 public:
  // `file` empty: memory only. Otherwise persistent cookies are read from it
  // now and written back (atomically, owner-only) whenever they change. A damaged
  // file is set aside as "<file>.damaged" (one line on stderr) and the jar starts empty.
  explicit CookieJar(std::filesystem::path file = {});

  // The value of the Cookie header for a request to `url`; empty when none apply.
  std::string cookie_header(const HttpUrl& url, std::int64_t now_unix_ms);

  // Applies one Set-Cookie header received from `url`. Cookies the server may
  // not set (foreign domain, Secure over plain http) are ignored.
  void store(const HttpUrl& url, std::string_view set_cookie, std::int64_t now_unix_ms);

  std::vector<Cookie> cookies() const;
  // The last failure to read or write the file, if any; cookies stay in memory.
  std::optional<std::string> last_error() const;

 private:
  void load();
  void save_locked();

  mutable std::mutex mutex_;
  std::filesystem::path file_;
  std::vector<Cookie> cookies_;
  std::optional<std::string> last_error_;
};

std::int64_t unix_now_ms();

}  // namespace quvo::plugins::http
