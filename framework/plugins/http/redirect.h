// One redirect hop decided the way browsers do, for callers that check each hop themselves.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "http/http_client.h"

namespace quvo::plugins::http {

constexpr int kMaxRedirects = 20;

bool is_redirect_status(int status);

// The request for the next hop, or nullopt when `head` is not a redirect to follow
// (not 301/302/303/307/308, or no Location). Refuses a step from https down to
// http. 303, and 301/302 after a POST, continue as GET without the body. A hop
// to another origin drops Authorization (and any Cookie the caller set itself).
std::expected<std::optional<Request>, std::string> next_hop(const Request& current,
                                                            const ResponseHead& head);

// Wraps a sink for one hop: a redirect head and its body stay here, anything else
// goes to `inner`.
class HopSink final : public ResponseSink {
 public:
  explicit HopSink(ResponseSink& inner) : inner_(inner) {}
  bool on_head(ResponseHead head) override;
  bool on_body(std::span<const std::uint8_t> chunk) override;
  // Set when this hop answered with a redirect.
  const std::optional<ResponseHead>& redirect() const { return redirect_; }

 private:
  ResponseSink& inner_;
  std::optional<ResponseHead> redirect_;
};

// Sees each next hop before it goes out; an error refuses it.
using HopCheck = std::function<std::expected<void, std::string>(const Request& next)>;

// The one redirect loop: sends `request` and follows its redirects hop by hop (next_hop), each
// through `check` first. `sink` sees only the final response. A refused hop fails with
// "redirect refused: <why>", more than kMaxRedirects hops with "too many redirects".
std::expected<void, HttpError> send_following(HttpClient& client, Request request,
                                              ResponseSink& sink, Cancellation& cancellation,
                                              const HopCheck& check = {});

}  // namespace quvo::plugins::http
