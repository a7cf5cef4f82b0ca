// What each platform binding provides under HttpClient: one exchange on the wire,
// with cookies and URL checks already done by the portable layer.
#pragma once

#include <memory>

#include "http/http_client.h"
#include "http/http_url.h"

namespace quvo::plugins::http {

class Transport {
 public:
  virtual ~Transport() = default;
  // `request.url` has been checked; `url` is its parsed form.
  virtual std::expected<void, HttpError> exchange(const Request& request, const HttpUrl& url,
                                                  ResponseSink& sink,
                                                  Cancellation& cancellation) = 0;
};

std::unique_ptr<Transport> make_platform_transport(const HttpClientOptions& options);

// The portable client over any transport (tests pass their own).
std::unique_ptr<HttpClient> make_http_client_over(std::unique_ptr<Transport> transport,
                                                  const HttpClientOptions& options);

}  // namespace quvo::plugins::http
