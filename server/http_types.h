// Plain HTTP request and response values that cross the network layer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quvo::server {

class SpoolFile;

struct HttpRequest {
  std::string method;                                        // upper case
  std::string target;                                        // path and query as received
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  // The body of a route that takes it into a file (body is then empty), mapped.
  std::shared_ptr<const SpoolFile> body_file;
  std::string remote_address;
  bool secure = false;

  std::optional<std::string_view> header(std::string_view lower_name) const;
  std::string_view path() const;
  std::string_view query() const;  // without the "?"
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Run on the same worker once the reply has been handed to the network layer.
  std::function<void()> after_reply;

  void set_header(std::string name, std::string value);
  std::optional<std::string_view> header(std::string_view name) const;
};

// Which worker lane runs a request.
enum class Lane { kSignedIn, kAnonymous };

// What the application decides from a request head alone, on an I/O thread.
struct RequestPlan {
  std::optional<HttpResponse> refusal;  // answered at once; the body is never read
  Lane lane = Lane::kSignedIn;
  size_t body_limit = 0;           // the route's own bound; 0: HttpLimits::body_bytes
  bool admit_before_body = false;  // check the credentials before the body is read
  // Nonzero: the body goes into a spool file instead of memory, read within this long.
  std::chrono::seconds file_body_deadline{0};
  // The route may answer from memory on the I/O thread (HttpApplicationPort::answer_at_once).
  bool at_once = false;
};

// Case-insensitive ASCII comparison for header names.
bool iequals(std::string_view a, std::string_view b);
std::string to_lower(std::string_view text);
std::string trim(std::string_view text);

// RFC 7231 IMF-fixdate of the current time.
std::string http_date_now();

// The client's own origin ("http://host:port") for links handed back to it; nullopt when the
// Host header could not be one, so it is refused rather than echoed.
std::optional<std::string> link_origin(const HttpRequest& request);

// Decodes %XX and "+" in a query component; nullopt on a malformed escape.
std::optional<std::string> url_decode(std::string_view text, bool plus_as_space);

// Every decoded name-value pair in order; nullopt when an escape is malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> query_pairs(std::string_view query);

// Finds the first value of a query parameter.
std::optional<std::string> query_parameter(std::string_view query, std::string_view name);

}  // namespace quvo::server
