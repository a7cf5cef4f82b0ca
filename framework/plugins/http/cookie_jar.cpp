/*
 * Keeps cookies in memory under one mutex, decides which go with a request, and mirrors those with
 * an expiry to a JSON file. The constructor loads the file. store() parses one Set-Cookie line and
 * then replaces, adds or evicts; cookie_header() drops expired entries before it matches host,
 * path and scheme. Both rewrite the whole file through save_locked(), and only when a cookie with
 * an expiry is involved. A file failure is kept in last_error_ while the cookies in memory go on
 * being used.
 */
#include "http/cookie_jar.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "http/cookie_file.h"

namespace quvo::plugins::http {
namespace {

constexpr std::size_t kMaxCookies = 1000;
constexpr std::size_t kMaxCookiesPerDomain = 60;
constexpr std::size_t kMaxCookieBytes = 4096;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Judges by shape, not validity: a leading '[' means IPv6, and digits and dots alone count as
// IPv4, so "1.2" passes too.
bool is_ip_literal(std::string_view host) {
  if (host.starts_with("[")) {
    return true;
  }
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool domain_matches(std::string_view host, std::string_view domain) {
  if (host == domain) {
    return true;
  }
  return !is_ip_literal(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::string default_path(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return "/";
  }
  // Cuts at the last slash: "/admin/login" gives "/admin", while "/login" has its only slash at 0
  // and gives "/".
  const std::size_t last = path.rfind('/');
  return last == 0 ? std::string("/") : std::string(path.substr(0, last));
}

bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) {
    return true;
  }
  if (!request_path.starts_with(cookie_path)) {
    return false;
  }
  // The request path is strictly longer here, so the index is in range. "/admin" covers "/admin/x"
  // but not "/administrator", where the next character is 'i'.
  return cookie_path.ends_with("/") || request_path[cookie_path.size()] == '/';
}

// Days from 1970-01-01 to y-m-d (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day comes last, and in eras of 400 years with 146097
  // days each. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388
  // + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_delimiter(char c) {
  const auto b = static_cast<unsigned char>(c);
  // ':' (0x3A) falls between the ranges, so "07:28:00" stays one token; '-' (0x2D) is a delimiter,
  // so "21-Oct-15" splits into three.
  return b == 0x09 || (b >= 0x20 && b <= 0x2F) || (b >= 0x3B && b <= 0x40) ||
         (b >= 0x5B && b <= 0x60) || (b >= 0x7B && b <= 0x7E);
}

}  // namespace

std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Offers each token to time, day, month and year in turn; the first field that is still unset and
// fits takes it. In "21-Oct-15" the "21" becomes the day, so "15" falls through to the year. Words
// such as "Wed" or "GMT" fit nothing and are skipped.
std::optional<std::int64_t> parse_cookie_date(std::string_view text) {
  std::optional<int> hour, minute, second, day, month, year;
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_delimiter(text[i]))
      ++i;
    std::size_t j = i;
    while (j < text.size() && !is_delimiter(text[j]))
      ++j;
    const std::string token = ascii_lower(text.substr(i, j - i));
    i = j;
    if (token.empty()) {
      continue;
    }
    int h = 0, m = 0, s = 0;
    char tail = 0;
    if (!hour && std::sscanf(token.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &tail) >= 3 &&
        std::isdigit(static_cast<unsigned char>(token[0]))) {
      hour = h, minute = m, second = s;
      continue;
    }
    const std::size_t digits =
        std::find_if(token.begin(), token.end(), [](char c) { return c < '0' || c > '9'; }) -
        token.begin();
    if (!day && digits >= 1 && digits <= 2) {
      day = std::stoi(token.substr(0, digits));
      continue;
    }
    if (!month && token.size() >= 3) {
      const auto it = std::find(kMonths.begin(), kMonths.end(), token.substr(0, 3));
      if (it != kMonths.end()) {
        month = static_cast<int>(it - kMonths.begin()) + 1;
        continue;
      }
    }
    if (!year && digits >= 2 && digits <= 4) {
      year = std::stoi(token.substr(0, digits));
      continue;
    }
  }
  if (!hour || !day || !month || !year) {
    return std::nullopt;
  }
  // Two-digit years are widened: 15 becomes 2015 and 94 becomes 1994. A three-digit year stays as
  // it is and fails the 1601 limit.
  int y = *year;
  if (y >= 70 && y <= 99)
    y += 1900;
  if (y >= 0 && y <= 69)
    y += 2000;
  if (*day < 1 || *day > 31 || y < 1601 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  const std::int64_t days =
      days_from_civil(y, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // For 2015-10-21 07:28:00, 16729 days give 401503 hours, then 24090208 minutes, then
  // 1445412480000 ms. A zone in the text has no effect; the time is taken as UTC.
  return ((days * 24 + *hour) * 60 + *minute) * 60000 + std::int64_t{*second} * 1000;
}

CookieJar::CookieJar(std::filesystem::path file) : file_(std::move(file)) {
  // No lock is needed: no other thread can reach the object during construction.
  if (!file_.empty()) {
    load();
  }
}

std::string CookieJar::cookie_header(const HttpUrl& url, std::int64_t now) {
  std::lock_guard lock(mutex_);
  const auto before = cookies_.size();
  // Only cookies with an expiry can go here, so any removal also changes what the file should
  // hold. An expiry equal to now counts as past.
  std::erase_if(cookies_,
                [&](const Cookie& c) { return c.expires_unix_ms && *c.expires_unix_ms <= now; });
  if (cookies_.size() != before) {
    save_locked();
  }
  // The pointers stay valid because the lock is held and cookies_ does not change until the header
  // is built.
  std::vector<const Cookie*> matching;
  for (const Cookie& c : cookies_) {
    const bool domain_ok = c.host_only ? url.host == c.domain : domain_matches(url.host, c.domain);
    if (domain_ok && path_matches(url.path, c.path) && (!c.secure || url.scheme == "https")) {
      matching.push_back(&c);
    }
  }
  // Longer paths go first, then older cookies; the stable sort keeps the jar's order when both are
  // equal.
  std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size())
      return a->path.size() > b->path.size();
    return a->created_unix_ms < b->created_unix_ms;
  });
  std::string header;
  for (const Cookie* c : matching) {
    if (!header.empty())
      header += "; ";
    // store() refuses empty names, but a loaded file may hold one; such a cookie is sent as its
    // bare value.
    header += c->name.empty() ? c->value : c->name + "=" + c->value;
  }
  return header;
}

void CookieJar::store(const HttpUrl& url, std::string_view set_cookie, std::int64_t now) {
  if (set_cookie.size() > kMaxCookieBytes) {
    return;
  }
  const std::size_t semi = set_cookie.find(';');
  const std::string_view pair = set_cookie.substr(0, semi);
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) {
    return;
  }
  Cookie cookie;
  cookie.name = std::string(trim(pair.substr(0, eq)));
  cookie.value = std::string(trim(pair.substr(eq + 1)));
  if (cookie.name.empty()) {
    return;
  }
  // Refuses control characters, so a received pair cannot carry a line break into the Cookie
  // header.
  for (char c : cookie.name + cookie.value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return;
    }
  }
  std::optional<std::int64_t> max_age_expiry, date_expiry;
  std::string domain_attr, path_attr;
  std::string_view attributes = semi == std::string_view::npos ? "" : set_cookie.substr(semi + 1);
  while (!attributes.empty()) {
    const std::size_t next = attributes.find(';');
    const std::string_view av = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? "" : attributes.substr(next + 1);
    const std::size_t av_eq = av.find('=');
    const std::string key = ascii_lower(trim(av.substr(0, av_eq)));
    const std::string_view value =
        av_eq == std::string_view::npos ? "" : trim(av.substr(av_eq + 1));
    if (key == "expires") {
      date_expiry = parse_cookie_date(value);
    } else if (key == "max-age") {
      const std::string v(value);
      const bool numeric =
          !v.empty() && (std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '-') &&
          std::all_of(v.begin() + 1, v.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (numeric) {
        // Values longer than 12 characters are not converted: 2^40 seconds, or -1 after a minus,
        // stands in, so the product with 1000 stays well within 64 bits. Zero or less becomes
        // expiry 0, which is already past.
        const long long seconds = v.size() > 12 ? (v[0] == '-' ? -1 : 1LL << 40) : std::stoll(v);
        max_age_expiry = seconds <= 0 ? std::int64_t{0} : now + seconds * 1000;
      }
    } else if (key == "domain") {
      std::string_view d = value;
      if (d.starts_with("."))
        d.remove_prefix(1);
      domain_attr = ascii_lower(d);
    } else if (key == "path") {
      path_attr = std::string(value);
    } else if (key == "secure") {
      cookie.secure = true;
    } else if (key == "httponly") {
      cookie.http_only = true;
    }
  }
  // Max-Age beats Expires whatever their order in the header. With neither, this stays empty and
  // the cookie lasts only for the session.
  cookie.expires_unix_ms = max_age_expiry ? max_age_expiry : date_expiry;
  if (!domain_attr.empty()) {
    // A domain without a dot is accepted only when it is the host itself: "com" is refused for
    // api.example.com although the suffix matches, while "localhost" passes on localhost.
    if (!domain_matches(url.host, domain_attr) || domain_attr.find('.') == std::string::npos) {
      if (domain_attr != url.host) {
        return;  // a foreign or top-level domain
      }
    }
    cookie.domain = domain_attr;
    cookie.host_only = domain_attr == url.host;
  } else {
    cookie.domain = url.host;
  }
  cookie.path = path_attr.starts_with("/") ? path_attr : default_path(url.path);
  if (cookie.secure && url.scheme != "https") {
    return;
  }
  cookie.created_unix_ms = now;

  // The parsing above touched only arguments and locals. cookies_ is shared, so the lock starts
  // here and makes search, change and save one step.
  std::lock_guard lock(mutex_);
  const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  bool changed_persistent = cookie.expires_unix_ms.has_value();
  if (same != cookies_.end()) {
    // Name, domain and path identify a cookie. The replacement inherits the creation time, so it
    // keeps its rank in the header and its age for eviction.
    cookie.created_unix_ms = same->created_unix_ms;
    changed_persistent = changed_persistent || same->expires_unix_ms.has_value();
    cookies_.erase(same);
  }
  // An already expired cookie acts as a deletion: its predecessor is gone and nothing is added.
  // After Max-Age=0 the expiry is 0 and changed_persistent is true, so the file is rewritten as
  // well.
  if (!cookie.expires_unix_ms || *cookie.expires_unix_ms > now) {
    const auto per_domain = std::count_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
      return c.domain == cookie.domain;
    });
    // The domain limit decides first: with 60 cookies of this domain, its own oldest goes;
    // otherwise, at 1000 in all, the oldest of the whole jar. One is removed for the one added.
    if (static_cast<std::size_t>(per_domain) >= kMaxCookiesPerDomain ||
        cookies_.size() >= kMaxCookies) {
      // Evict the oldest cookie of the domain (or of the jar) to make room.
      auto oldest = cookies_.end();
      for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
        const bool candidate = static_cast<std::size_t>(per_domain) >= kMaxCookiesPerDomain
                                   ? it->domain == cookie.domain
                                   : true;
        if (candidate &&
            (oldest == cookies_.end() || it->created_unix_ms < oldest->created_unix_ms)) {
          oldest = it;
        }
      }
      if (oldest != cookies_.end()) {
        // Evicting a cookie that is on disk must also reach the file, even if the new one is a
        // session cookie.
        changed_persistent = changed_persistent || oldest->expires_unix_ms.has_value();
        cookies_.erase(oldest);
      }
    }
    cookies_.push_back(std::move(cookie));
  }
  if (changed_persistent) {
    save_locked();
  }
}

std::vector<Cookie> CookieJar::cookies() const {
  std::lock_guard lock(mutex_);
  return cookies_;
}

std::optional<std::string> CookieJar::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

namespace {

// The jar's cookies from the file's text, or how the text is damaged. Read without throwing.
std::expected<std::vector<Cookie>, std::string> parse_jar(std::string_view text) {
  // The false turns exceptions off; bad text yields a discarded value instead.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return std::unexpected("it is not a JSON object");
  const auto version = json.find("version");
  if (version == json.end() || !version->is_number_integer() || *version != 1)
    return std::unexpected("its version is not 1");
  const auto list = json.find("cookies");
  if (list == json.end() || !list->is_array())
    return std::unexpected("it has no cookie list");
  std::vector<Cookie> cookies;
  for (const auto& item : *list) {
    // These lookups return a pointer into json, or null when the key is absent or has another
    // type. They are called only after the is_object() test below.
    const auto text_of = [&](const char* key) -> const nlohmann::json* {
      const auto it = item.find(key);
      return it != item.end() && it->is_string() ? &*it : nullptr;
    };
    const auto flag_of = [&](const char* key) -> const nlohmann::json* {
      const auto it = item.find(key);
      return it != item.end() && it->is_boolean() ? &*it : nullptr;
    };
    const auto time_of = [&](const char* key) -> const nlohmann::json* {
      const auto it = item.find(key);
      return it != item.end() && it->is_number_integer() ? &*it : nullptr;
    };
    if (!item.is_object())
      return std::unexpected("a cookie is not an object");
    const auto *name = text_of("name"), *value = text_of("value"), *domain = text_of("domain"),
               *path = text_of("path");
    const auto *host_only = flag_of("hostOnly"), *secure = flag_of("secure"),
               *http_only = flag_of("httpOnly");
    const auto *expires = time_of("expiresUnixMs"), *created = time_of("createdUnixMs");
    // One bad cookie rejects the whole list. The expiry is required too, which lets load()
    // dereference it without a test.
    if (!name || !value || !domain || !path || !host_only || !secure || !http_only || !expires ||
        !created) {
      return std::unexpected("a cookie lacks a field or has one of the wrong type");
    }
    Cookie c;
    c.name = name->get<std::string>();
    c.value = value->get<std::string>();
    c.domain = domain->get<std::string>();
    c.host_only = host_only->get<bool>();
    c.path = path->get<std::string>();
    c.secure = secure->get<bool>();
    c.http_only = http_only->get<bool>();
    c.expires_unix_ms = expires->get<std::int64_t>();
    c.created_unix_ms = created->get<std::int64_t>();
    cookies.push_back(std::move(c));
  }
  return cookies;
}

}  // namespace

void CookieJar::load() {
  // Three outcomes: an error, success without a value when there is no file, or the text. Errors
  // from reading and from parsing then share the damage path below.
  auto text = read_cookie_file(file_);
  if (text && !*text)
    return;  // no jar yet
  std::expected<std::vector<Cookie>, std::string> cookies =
      text ? parse_jar(**text) : std::unexpected(text.error());
  if (!cookies) {
    // Kept for a look, never read again; the app starts signed out rather than not at all.
    const std::filesystem::path aside = file_.string() + ".damaged";
    std::error_code ec;
    // After a successful rename file_ stays set, so the next save creates a new file in its place.
    std::filesystem::rename(file_, aside, ec);
    last_error_ = "the cookie file " + file_.string() + " is damaged (" + cookies.error() + ")" +
                  (ec ? "; it cannot be set aside (" + ec.message() + ") and stays unused"
                      : "; set aside as " + aside.string() + ", starting with no cookies");
    if (ec)
      file_.clear();  // never overwrite what could not be kept
    std::fprintf(stderr, "%s\n", last_error_->c_str());
    return;
  }
  const std::int64_t now = unix_now_ms();
  for (Cookie& c : *cookies) {
    if (*c.expires_unix_ms > now)
      cookies_.push_back(std::move(c));
  }
}

// The caller must hold mutex_; it is not recursive, so locking here again would be an error. A
// successful write clears last_error_, including a message left by load().
void CookieJar::save_locked() {
  if (file_.empty()) {
    return;
  }
  nlohmann::json list = nlohmann::json::array();
  for (const Cookie& c : cookies_) {
    if (!c.expires_unix_ms)
      continue;  // session cookies die with the process
    list.push_back({{"name", c.name},
                    {"value", c.value},
                    {"domain", c.domain},
                    {"hostOnly", c.host_only},
                    {"path", c.path},
                    {"secure", c.secure},
                    {"httpOnly", c.http_only},
                    {"expiresUnixMs", *c.expires_unix_ms},
                    {"createdUnixMs", c.created_unix_ms}});
  }
  // The replace handler substitutes invalid UTF-8 in a cookie, where the default handler would
  // throw out of dump().
  const std::string text = nlohmann::json{{"version", 1}, {"cookies", list}}.dump(
                               2, ' ', false, nlohmann::json::error_handler_t::replace) +
                           "\n";
  if (auto written = write_cookie_file(file_, text); !written) {
    last_error_ = "cannot save the cookie file: " + written.error();
  } else {
    last_error_.reset();
  }
}

}  // namespace quvo::plugins::http
