// The API's error value and the success/failure envelopes built from it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quvo::server {

struct ApiError {
  int status = 500;
  std::string code;
  std::string message;  // Chinese, shown to the operator as it is
  nlohmann::json details = nullptr;
  int retry_after_seconds = 0;  // sent as Retry-After when > 0
};

// A handler's successful result before it is wrapped into the envelope.
struct ApiReply {
  int status = 200;
  nlohmann::json data = nullptr;
  nlohmann::json meta = nullptr;
  std::vector<std::pair<std::string, std::string>> headers;  // such as Set-Cookie
  std::function<void()> after_reply;  // work that must not delay or shape the reply
  // `data` already serialised (a cached reply); used instead of `data` when set.
  std::shared_ptr<const std::string> raw_data;
  // A file instead of the envelope (an export), sent as it is with this content type.
  std::string file_content_type;
  std::string file_body;
};

template <typename T>
using ApiResult = std::expected<T, ApiError>;

ApiError make_error(int status, std::string code, std::string message,
                    nlohmann::json details = nullptr);

// A 200 reply carrying `data`.
ApiReply data_reply(nlohmann::json data);
// 400 VALIDATION_ERROR for input read without the typed reader, in the reader's shape:
// details.errors = [{path, message}] for the one field at `path` (names and array indexes;
// empty for the body as a whole), with any `extra` details beside it.
ApiError validation_error(std::string message, std::vector<nlohmann::json> path,
                          nlohmann::json extra = nlohmann::json::object());

// 503 SERVER_BUSY with Retry-After: the server or its database is busy for a moment.
ApiError server_busy();

// Logs what failed (with SQLite's own text) and gives the 500 that the client sees.
ApiError internal_failure(std::string_view what);

// The error's `name` for its status, such as "UnauthorizedError".
std::string error_name_for_status(int status);

// JSON text of a reply; invalid UTF-8 from outside input becomes U+FFFD instead of throwing.
std::string json_text(const nlohmann::json& value);

nlohmann::json error_envelope(const ApiError& error, const std::string& request_id);
nlohmann::json success_envelope(ApiReply&& reply, const std::string& request_id);
// The success envelope as text, splicing in `raw_data` without parsing it again.
std::string success_body(ApiReply&& reply, const std::string& request_id);

}  // namespace quvo::server
