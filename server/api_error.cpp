/*
 * Builds the error and reply values of the API and turns them into the JSON sent to the client.
 * Errors are filled in by make_error, which the helpers for validation, overload and internal
 * failures call with their own status and code, and error_envelope wraps them. Successful replies
 * are moved into their envelope, so a reply is used up by serialising it. success_body either
 * builds that tree or splices in data that is already text, with the same fields in both cases.
 */
#include "api_error.h"

#include <cstdio>

namespace quvo::server {

ApiError make_error(int status, std::string code, std::string message, nlohmann::json details) {
  ApiError error;
  error.status = status;
  error.code = std::move(code);
  error.message = std::move(message);
  error.details = std::move(details);
  return error;
}

ApiReply data_reply(nlohmann::json data) {
  ApiReply reply;
  reply.data = std::move(data);
  return reply;
}

ApiError validation_error(std::string message, std::vector<nlohmann::json> path,
                          nlohmann::json extra) {
  // An `extra` that is no object is replaced by an empty one, because indexing an array or a
  // string by key throws. An "errors" entry in `extra` is overwritten by the next line.
  nlohmann::json details = extra.is_object() ? std::move(extra) : nlohmann::json::object();
  // `message` is copied here because the return below moves it away.
  details["errors"] = nlohmann::json::array({{{"path", std::move(path)}, {"message", message}}});
  return make_error(400, "VALIDATION_ERROR", std::move(message), std::move(details));
}

ApiError server_busy() {
  ApiError error = make_error(503, "SERVER_BUSY", "服务繁忙，请稍后重试");
  error.retry_after_seconds = 1;
  return error;
}

ApiError internal_failure(std::string_view what) {
  // A string_view need not end in a null byte, so its length is passed along. The cause goes to
  // stderr; the client gets the general text.
  std::fprintf(stderr, "quvo-admin-server: database failure: %.*s\n", static_cast<int>(what.size()),
               what.data());
  return make_error(500, "INTERNAL_ERROR", "服务暂时不可用，请稍后重试");
}

std::string error_name_for_status(int status) {
  switch (status) {
    case 400:
      return "ValidationError";
    case 401:
      return "UnauthorizedError";
    case 403:
      return "ForbiddenError";
    case 404:
      return "NotFoundError";
    case 405:
      return "MethodNotAllowedError";
    case 408:
      return "RequestTimeoutError";
    case 409:
      return "ConflictError";
    case 413:
      return "PayloadTooLargeError";
    case 422:
      return "UnprocessableEntityError";
    case 426:
      return "UpgradeRequiredError";
    case 429:
      return "RateLimitError";
    case 431:
      return "RequestHeaderFieldsTooLargeError";
    case 501:
      return "NotImplementedError";
    case 503:
      return "ServiceUnavailableError";
    default:
      // Statuses without a case fall back by class: 502 becomes ApplicationError, 418
      // BadRequestError.
      return status >= 500 ? "ApplicationError" : "BadRequestError";
  }
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json error_envelope(const ApiError& error, const std::string& request_id) {
  nlohmann::json body = {
      {"data", nullptr},
      {"error",
       {{"status", error.status},
        {"code", error.code},
        {"name", error_name_for_status(error.status)},
        {"message", error.message},
        {"details", error.details.is_null() ? nlohmann::json::object() : error.details}}},
      {"message", error.message},
      {"requestId", request_id}};
  return body;
}

nlohmann::json success_envelope(ApiReply&& reply, const std::string& request_id) {
  // Moved, not copied: a list or a dictionary batch is a large tree.
  nlohmann::json body = nlohmann::json::object();
  body["data"] = std::move(reply.data);
  if (!reply.meta.is_null()) {
    body["meta"] = std::move(reply.meta);
  }
  body["requestId"] = request_id;
  return body;
}

std::string success_body(ApiReply&& reply, const std::string& request_id) {
  if (!reply.raw_data)
    return json_text(success_envelope(std::move(reply), request_id));
  std::string meta = reply.meta.is_null() ? std::string() : json_text(reply.meta);
  // Dumping the id as a JSON string adds the quotes and escapes whatever needs it before it is
  // spliced in.
  std::string id = nlohmann::json(request_id).dump();
  // One allocation for a reply that may be large.
  std::string body;
  // The fixed keys and punctuation come to 30 bytes (8 + 8 + 13 + 1), so 32 leaves the appends
  // without a second allocation.
  body.reserve(reply.raw_data->size() + meta.size() + id.size() + 32);
  body.append("{\"data\":").append(*reply.raw_data);
  // Null meta is left out, as in success_envelope. The order data, meta, requestId matches the
  // sorted keys that nlohmann::json writes there.
  if (!meta.empty())
    body.append(",\"meta\":").append(meta);
  return body.append(",\"requestId\":").append(id).append("}");
}

}  // namespace quvo::server
