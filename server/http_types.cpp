/*
 * Holds the lookups and text conversions behind the HTTP request and response values. Request
 * accessors return views into the request's own strings, so a result is valid only while that
 * request lives unchanged. Both query readers split the raw text at "&" and "=" first and decode
 * the pieces through url_decode afterwards, so an escaped separator stays part of a name or value.
 */
#include "http_types.h"

#include <cctype>
#include <ctime>

namespace quvo::server {

// The comparison is exact, so the argument must be in lower case like the stored names: "Host"
// would find nothing. The first of several equal names wins.
std::optional<std::string_view> HttpRequest::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

std::string_view HttpRequest::path() const {
  std::string_view t(target);
  // Without a "?", find returns npos and substr keeps the whole target.
  return t.substr(0, t.find('?'));
}

std::string_view HttpRequest::query() const {
  std::string_view t(target);
  auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

// Overwrites the first header that matches in any case and keeps its stored spelling; later
// duplicates stay as they are.
void HttpResponse::set_header(std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    if (iequals(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) {
      return std::string_view(v);
    }
  }
  return std::nullopt;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast matters because tolower is undefined for negative char values other than EOF, which
    // bytes above 127 can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string trim(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

std::string http_date_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills the local tm, so concurrent threads share no static buffer.
  gmtime_r(&now, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buffer;
}

std::optional<std::string> url_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two digits must follow the "%": "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41"
      // passes and gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= text.size()) {
        return std::nullopt;
      }
      int hi = hex(text[i + 1]);
      int lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) {
        return std::nullopt;
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> query_pairs(
    std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Advances before the empty-pair check, so the continue below cannot loop forever. "a=1&&b"
    // yields ("a", "1") and ("b", "").
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty())
      continue;
    auto eq = pair.find('=');
    auto key = url_decode(pair.substr(0, eq), true);
    auto value = eq == std::string_view::npos ? std::optional<std::string>(std::string())
                                              : url_decode(pair.substr(eq + 1), true);
    if (!key || !value)
      return std::nullopt;
    pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

// Unlike query_pairs, this skips a pair whose name is malformed and goes on. Nullopt means either
// no such name or a malformed value; a name without "=" gives an empty string.
std::optional<std::string> query_parameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto eq = pair.find('=');
    auto key = url_decode(pair.substr(0, eq), true);
    if (key && *key == name) {
      if (eq == std::string_view::npos) {
        return std::string();
      }
      return url_decode(pair.substr(eq + 1), true);
    }
  }
  return std::nullopt;
}

std::optional<std::string> request_origin(const HttpRequest& http) {
  std::string host(http.header("host").value_or(""));
  if (host.empty() || host.size() > 255)
    return std::nullopt;
  // Refuses spaces, slashes, "@" and control characters, which could change the meaning of the URL
  // built below; brackets and colons stay for IPv6 hosts and ports.
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' &&
        c != '[' && c != ']')
      return std::nullopt;
  }
  return std::string(http.secure ? "https://" : "http://") + host;
}

}  // namespace quvo::server
