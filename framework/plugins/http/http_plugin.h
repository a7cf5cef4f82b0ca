// Native HTTP for pages: fetch within the HTTP allow-list, every redirect hop checked again,
// bodies in both directions as raw bytes. Set-Cookie and Set-Cookie2 stay in the native jar and
// never reach the page.
//
// Page protocol (all "plugin:http|…"):
//   fetch        body: the request body bytes, header x-quvo-fetch: the percent-encoded JSON
//                {method, url, headers: [[name, value]…], credentials, redirect}; or a JSON
//                object of the same fields without a body. Checks everything, sends nothing,
//                answers {rid}.
//   fetch_send   {rid}: sends; answers the final head {rid, status, statusText, url, headers}.
//   fetch_read_body {rid}: the next body bytes; an empty answer ends the body. A body with a
//                Content-Length also ends once that many bytes were read (no empty answer).
//   fetch_cancel / fetch_cancel_body {rid}: stop the request or its body.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "framework/plugin.h"
#include "http/http_client.h"

namespace quvo::plugins {

class HttpPlugin final : public framework::Plugin {
 public:
  // `client`: the transport to use; by default one with the cookie jar in the app's data folder.
  explicit HttpPlugin(std::shared_ptr<http::HttpClient> client = nullptr);
  ~HttpPlugin() override;
  std::string_view name() const override { return "http"; }
  std::expected<void, std::string> setup(framework::AppHandle& app,
                                         framework::SetupControl& control) override;
  std::vector<framework::Operation> operations() override;

  // The client every native user shares (one cookie jar, one connection pool); null until
  // set-up, which runs before any operation.
  std::shared_ptr<http::HttpClient> client() const { return client_; }

  struct Fetch;

 private:
  std::shared_ptr<Fetch> find(const framework::InvokeRequest& request, std::string& error);
  void forget(std::uint64_t rid);

  std::shared_ptr<http::HttpClient> client_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Fetch>> fetches_;
};

}  // namespace quvo::plugins
