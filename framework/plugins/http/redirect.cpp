/*
 * Follows redirects by sending one request at a time and deriving the next from the answer. For
 * each hop send_following puts a fresh HopSink before the caller's sink; the HopSink holds back a
 * redirect head, next_hop turns that head into a new request, and the optional check may still
 * refuse it. The loop ends at the first answer that is not held back, which has by then already
 * reached the caller's sink.
 */
#include "http/redirect.h"

#include <algorithm>

#include "common/text.h"
#include "http/http_url.h"

namespace quvo::plugins::http {

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::expected<std::optional<Request>, std::string> next_hop(const Request& current,
                                                            const ResponseHead& head) {
  if (!is_redirect_status(head.status))
    return std::nullopt;
  const std::string* location = find_header(head.headers, "location");
  if (location == nullptr)
    return std::nullopt;
  auto from = parse_http_url(current.url);
  if (!from)
    return std::unexpected(from.error());
  // Location may be relative, so it is resolved against the address just requested, not the first
  // one of the chain.
  auto to = resolve_reference(*from, *location);
  if (!to)
    return std::unexpected("redirect to an unusable location: " + to.error());
  if (from->scheme == "https" && to->scheme == "http") {
    return std::unexpected("redirect from https to http refused: " + to->text());
  }
  Request next = current;
  next.url = to->text();
  // A 303 turns PUT into GET but leaves HEAD alone; a 302 turns POST into GET but leaves PUT with
  // its body.
  const bool to_get = (head.status == 303 && current.method != "HEAD") ||
                      ((head.status == 301 || head.status == 302) && current.method == "POST");
  if (to_get) {
    next.method = "GET";
    next.body.clear();
    // These headers describe the body that was just cleared.
    std::erase_if(next.headers, [](const Header& h) {
      const std::string n = ascii_lower(h.name);
      return n == "content-type" || n == "content-length" || n == "content-encoding" ||
             n == "content-language" || n == "content-location";
    });
  }
  // The origin includes scheme and port, so a step from http to https on the same host drops
  // credentials too.
  if (to->origin() != from->origin()) {
    std::erase_if(next.headers, [](const Header& h) {
      const std::string n = ascii_lower(h.name);
      return n == "authorization" || n == "proxy-authorization" || n == "cookie";
    });
  }
  return next;
}

bool HopSink::on_head(ResponseHead head) {
  if (is_redirect_status(head.status) && find_header(head.headers, "location") != nullptr) {
    redirect_ = std::move(head);
    return true;
  }
  return inner_.on_head(std::move(head));
}

bool HopSink::on_body(std::span<const std::uint8_t> chunk) {
  // Relies on on_head having run first: a held redirect's body is swallowed.
  return redirect_ ? true : inner_.on_body(chunk);
}

std::expected<void, HttpError> send_following(HttpClient& client, Request request,
                                              ResponseSink& sink, Cancellation& cancellation,
                                              const HopCheck& check) {
  // Counting from 0 through kMaxRedirects gives 21 sends: the first request and 20 followed
  // redirects.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    HopSink hop_sink(sink);
    if (auto sent = client.send(request, hop_sink, cancellation); !sent)
      return sent;
    if (!hop_sink.redirect())
      return {};
    auto next = next_hop(request, *hop_sink.redirect());
    // HopSink already required a Location, so the empty case only guards the dereferences below.
    if (!next || !*next) {
      return std::unexpected(
          HttpError{ErrorKind::kInvalidRequest,
                    "redirect refused: " + (next ? std::string("no location") : next.error())});
    }
    if (check) {
      if (auto allowed = check(**next); !allowed)
        return std::unexpected(
            HttpError{ErrorKind::kInvalidRequest, "redirect refused: " + allowed.error()});
    }
    request = std::move(**next);
  }
  return std::unexpected(HttpError{ErrorKind::kNetwork, "too many redirects"});
}

}  // namespace quvo::plugins::http
