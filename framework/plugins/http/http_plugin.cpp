#include "http/http_plugin.h"

#include <charconv>
#include <condition_variable>
#include <deque>

#include "common/text.h"
#include "framework/url_pattern.h"
#include "http/http_url.h"
#include "http/redirect.h"

namespace quvo::plugins {
namespace {

using framework::InvokeRequest;
using framework::Json;

constexpr std::size_t kMaxBuffered = 8 << 20;  // held back from the page before the wire pauses
constexpr std::size_t kMaxReadChunk = 1 << 20;
// A body nobody reads any more (the page dropped the response) is given up after this.
constexpr auto kAbandonedBody = std::chrono::seconds(60);

// Headers the client sets itself, as browsers do.
bool client_owned_header(std::string_view lower) {
  for (std::string_view name : {"host", "content-length", "transfer-encoding", "connection",
                                "keep-alive", "upgrade", "te", "trailer", "expect"}) {
    if (lower == name)
      return true;
  }
  return false;
}

framework::InvokeError error(std::string message) {
  return framework::invoke_error(std::move(message));
}

// Browsers never show these to scripts: the jar keeps them (an HttpOnly refresh token among them).
bool hidden_from_pages(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower == "set-cookie" || lower == "set-cookie2";
}

// An optional string field of the fetch metadata, read without throwing.
std::expected<std::string, framework::InvokeError> string_field(const Json& meta, const char* key,
                                                                std::string fallback) {
  const auto it = meta.find(key);
  if (it == meta.end() || it->is_null())
    return fallback;
  if (!it->is_string())
    return std::unexpected(error(std::string("fetch: ") + key + " must be a string"));
  return it->get<std::string>();
}

}  // namespace

struct HttpPlugin::Fetch {
  std::uint64_t rid = 0;
  http::Request request;
  std::string redirect_mode = "follow";
  http::Cancellation cancellation;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<framework::Bytes> chunks;
  std::size_t buffered = 0;
  // With a Content-Length the body ends once that many bytes reached the page; both sides
  // stop there, which saves the page one more read.
  std::optional<std::uint64_t> content_length;
  std::uint64_t delivered = 0;
  bool sent = false;
  bool ended = false;
  bool body_cancelled = false;
  std::optional<std::string> failure;
  // Last time the page or the transfer moved this request on; idle finished ones are swept.
  std::chrono::steady_clock::time_point touched = std::chrono::steady_clock::now();

  bool abandoned(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex);
    const bool idle = now - touched > kAbandonedBody;
    return idle && (!sent || ended || failure || body_cancelled);
  }

  void cancel() {
    {
      std::lock_guard lock(mutex);
      body_cancelled = true;
    }
    cancellation.cancel();
    changed.notify_all();
  }
};

HttpPlugin::HttpPlugin(std::shared_ptr<http::HttpClient> client) : client_(std::move(client)) {}

HttpPlugin::~HttpPlugin() {
  std::lock_guard lock(mutex_);
  for (auto& [_, fetch] : fetches_)
    fetch->cancel();
}

std::expected<void, std::string> HttpPlugin::setup(framework::AppHandle& app,
                                                   framework::SetupControl&) {
  if (!client_) {
    // One jar for both windows, kept across restarts in the app's data folder.
    client_ = std::shared_ptr<http::HttpClient>(
        http::make_http_client({.cookie_file = app.app_data_dir() / "cookies.json"}));
  }
  return {};
}

std::shared_ptr<HttpPlugin::Fetch> HttpPlugin::find(const InvokeRequest& request,
                                                    std::string& why) {
  auto rid = framework::id_arg(request, "rid");
  if (!rid) {
    why = rid.error().value.get<std::string>();
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  const auto it = fetches_.find(*rid);
  if (it == fetches_.end()) {
    why = "unknown or finished request id";
    return nullptr;
  }
  return it->second;
}

void HttpPlugin::forget(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  fetches_.erase(rid);
}

std::vector<framework::Operation> HttpPlugin::operations() {
  using framework::InvokeResult;
  using framework::Operation;
  using framework::OperationCall;
  using framework::Runs;
  std::vector<Operation> ops;

  ops.push_back(Operation::returning(
      "fetch", Runs::main_thread,
      [this](framework::AppHandle& app, const InvokeRequest& request) -> InvokeResult {
        Json meta;
        std::vector<std::uint8_t> body;
        if (const framework::Bytes* bytes = request.bytes()) {
          const auto header = request.header("x-quvo-fetch");
          if (!header)
            return std::unexpected(error("fetch: the x-quvo-fetch header is missing"));
          auto decoded = framework::percent_decode(*header);
          if (!decoded)
            return std::unexpected(error("fetch: the x-quvo-fetch header is " + decoded.error()));
          meta = Json::parse(*decoded, nullptr, false);
          body.assign(bytes->begin(), bytes->end());
        } else {
          meta = std::get<Json>(request.body);
        }
        if (!meta.is_object() || !meta.contains("url") || !meta["url"].is_string()) {
          return std::unexpected(error("fetch: the request needs a url"));
        }
        auto method = string_field(meta, "method", "GET");
        auto redirect = string_field(meta, "redirect", "follow");
        auto credentials = string_field(meta, "credentials", "include");
        for (const auto* field : {&method, &redirect, &credentials}) {
          if (!*field)
            return std::unexpected(field->error());
        }
        auto fetch = std::make_shared<Fetch>();
        fetch->request.url = meta["url"].get<std::string>();
        fetch->request.method = std::move(*method);
        fetch->redirect_mode = std::move(*redirect);
        fetch->request.use_cookies = *credentials != "omit";
        fetch->request.body = std::move(body);
        fetch->request.connect_timeout = std::chrono::milliseconds(30'000);
        if (meta.contains("timeoutMs") && meta["timeoutMs"].is_number_unsigned()) {
          fetch->request.total_timeout =
              std::chrono::milliseconds(meta["timeoutMs"].get<std::uint64_t>());
        }
        for (char& c : fetch->request.method)
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (fetch->request.method == "CONNECT" || fetch->request.method == "TRACE" ||
            fetch->request.method == "TRACK") {
          return std::unexpected(
              error("fetch: the method " + fetch->request.method + " is not allowed"));
        }
        if (fetch->redirect_mode != "follow" && fetch->redirect_mode != "error" &&
            fetch->redirect_mode != "manual") {
          return std::unexpected(error("fetch: unknown redirect mode " + fetch->redirect_mode));
        }
        if (meta.contains("headers")) {
          if (!meta["headers"].is_array())
            return std::unexpected(error("fetch: headers must be name-value pairs"));
          for (const Json& pair : meta["headers"]) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string()) {
              return std::unexpected(error("fetch: headers must be name-value pairs"));
            }
            const std::string name = pair[0].get<std::string>();
            if (!client_owned_header(ascii_lower(name))) {
              fetch->request.headers.push_back({name, pair[1].get<std::string>()});
            }
          }
        }
        // Refused URLs fail here, before any traffic.
        if (!framework::url_allowed(app.context().http_allow_list, fetch->request.url)) {
          return std::unexpected(
              error("url not allowed on the configured scope: " + fetch->request.url));
        }
        if (auto parsed = http::parse_http_url(fetch->request.url); !parsed) {
          return std::unexpected(error("fetch: " + parsed.error()));
        }
        std::lock_guard lock(mutex_);
        // Responses the page dropped without reading (or requests it never sent) go here.
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(fetches_, [&](const auto& entry) { return entry.second->abandoned(now); });
        fetch->rid = next_rid_++;
        fetches_[fetch->rid] = fetch;
        return framework::InvokeReply{Json{{"rid", fetch->rid}}};
      }));

  ops.push_back(Operation{
      "fetch_send", Runs::async_runtime, [this](OperationCall call) {
        std::string why;
        auto fetch = find(call.request, why);
        if (!fetch)
          return call.responder.reject("fetch_send: " + why);
        {
          std::lock_guard lock(fetch->mutex);
          if (fetch->sent)
            return call.responder.reject("fetch_send: the request was sent already");
          fetch->sent = true;
        }
        framework::AppHandle& app = call.app;
        call.app.runtime().spawn_blocking([this, &app, fetch, responder = call.responder] {
          // Streams the final response's body into the fetch's queue, holding the wire
          // back while the page has not caught up.
          struct BodySink final : http::ResponseSink {
            Fetch& fetch;
            const framework::Responder& responder;
            std::string url;
            bool answered = false;
            BodySink(Fetch& f, const framework::Responder& r) : fetch(f), responder(r) {}
            bool on_head(http::ResponseHead head) override {
              Json headers = Json::array();
              for (const auto& h : head.headers) {
                if (!hidden_from_pages(h.name))
                  headers.push_back({h.name, h.value});
              }
              if (const std::string* length = http::find_header(head.headers, "content-length")) {
                std::uint64_t value = 0;
                const char* first = length->data();
                const char* last = first + length->size();
                const auto [end, ec] = std::from_chars(first, last, value);
                if (ec == std::errc{} && end == last) {
                  std::lock_guard lock(fetch.mutex);
                  fetch.content_length = value;
                }
              }
              answered = true;
              responder.resolve(Json{{"rid", fetch.rid},
                                     {"status", head.status},
                                     {"statusText", head.status_text},
                                     {"url", url},
                                     {"headers", std::move(headers)}});
              return true;
            }
            bool on_body(std::span<const std::uint8_t> chunk) override {
              std::unique_lock lock(fetch.mutex);
              while (fetch.buffered >= kMaxBuffered && !fetch.body_cancelled) {
                if (fetch.changed.wait_for(lock, kAbandonedBody) == std::cv_status::timeout &&
                    fetch.buffered >= kMaxBuffered) {
                  fetch.body_cancelled = true;
                }
              }
              if (fetch.body_cancelled)
                return false;
              fetch.chunks.emplace_back(chunk.begin(), chunk.end());
              fetch.buffered += chunk.size();
              fetch.changed.notify_all();
              return true;
            }
          };
          BodySink sink(*fetch, responder);
          sink.url = fetch->request.url;
          // Every hop is checked like the first; the page sees where it landed.
          const http::HopCheck check =
              [&](const http::Request& next) -> std::expected<void, std::string> {
            if (fetch->redirect_mode == "error")
              return std::unexpected("the request does not follow redirects");
            if (!framework::url_allowed(app.context().http_allow_list, next.url))
              return std::unexpected("url not allowed on the configured scope: " + next.url);
            sink.url = next.url;
            return {};
          };
          auto sent = fetch->redirect_mode == "manual"
                          ? client_->send(fetch->request, sink, fetch->cancellation)
                          : http::send_following(*client_, fetch->request, sink,
                                                 fetch->cancellation, check);
          if (!sent) {
            const std::string message = sent.error().kind == http::ErrorKind::kCancelled
                                            ? std::string("request cancelled")
                                            : sent.error().message;
            if (!sink.answered) {
              forget(fetch->rid);
              return responder.reject(message);
            }
            std::lock_guard lock(fetch->mutex);
            fetch->failure = message;
            fetch->touched = std::chrono::steady_clock::now();
            fetch->changed.notify_all();
            return;
          }
          bool complete;
          {
            std::lock_guard lock(fetch->mutex);
            fetch->ended = true;
            fetch->touched = std::chrono::steady_clock::now();
            fetch->changed.notify_all();
            complete = fetch->chunks.empty() && fetch->content_length &&
                       fetch->delivered == *fetch->content_length;
          }
          if (complete)
            forget(fetch->rid);
        });
      }});

  ops.push_back(Operation{
      "fetch_read_body", Runs::async_runtime, [this](OperationCall call) {
        std::string why;
        auto fetch = find(call.request, why);
        if (!fetch)
          return call.responder.reject("fetch_read_body: " + why);
        call.app.runtime().spawn_blocking([this, fetch, responder = call.responder] {
          std::unique_lock lock(fetch->mutex);
          fetch->changed.wait(lock, [&] {
            return !fetch->chunks.empty() || fetch->ended || fetch->failure ||
                   fetch->body_cancelled;
          });
          fetch->touched = std::chrono::steady_clock::now();
          if (!fetch->chunks.empty()) {
            framework::Bytes out = std::move(fetch->chunks.front());
            fetch->chunks.pop_front();
            while (!fetch->chunks.empty() &&
                   out.size() + fetch->chunks.front().size() <= kMaxReadChunk) {
              out.insert(out.end(), fetch->chunks.front().begin(), fetch->chunks.front().end());
              fetch->chunks.pop_front();
            }
            fetch->buffered -= std::min(fetch->buffered, out.size());
            fetch->delivered += out.size();
            const bool complete =
                fetch->content_length && fetch->delivered >= *fetch->content_length;
            fetch->changed.notify_all();
            lock.unlock();
            if (complete)
              forget(fetch->rid);
            return responder.resolve_bytes(std::move(out));
          }
          const std::optional<std::string> failure = fetch->failure;
          const bool cancelled = fetch->body_cancelled;
          lock.unlock();
          forget(fetch->rid);
          if (failure)
            return responder.reject(*failure);
          if (cancelled)
            return responder.reject("request cancelled");
          responder.resolve_bytes({});
        });
      }});

  for (const char* name : {"fetch_cancel", "fetch_cancel_body"}) {
    ops.push_back(Operation::returning(
        name, Runs::main_thread,
        [this](framework::AppHandle&, const InvokeRequest& request) -> InvokeResult {
          if (auto rid = framework::id_arg(request, "rid"); !rid)
            return std::unexpected(rid.error());
          std::string why;
          if (auto fetch = find(request, why)) {
            // A transfer or read in flight keeps its own reference.
            fetch->cancel();
            forget(fetch->rid);
          }
          // Cancelling what already ended is not an error.
          return framework::InvokeReply{Json(nullptr)};
        }));
  }
  return ops;
}

}  // namespace quvo::plugins
