// Calls from pages into native code: the request, its reply, and the responder that carries it
// back.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quvo::framework {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
// Header names are lower case; values as the page sent them.
using Headers = std::vector<std::pair<std::string, std::string>>;

// A raw byte body still with the engine. Nothing of it is read until whoever takes the call
// asks, after its own checks, so a refused call accepts no byte and a large body is never held
// whole on its way in.
class BodyStream {
 public:
  // Each chunk is valid only during the call; returning false stops the reading.
  using Chunk = std::function<bool(std::span<const std::uint8_t>)>;
  // The reading's end: every byte was delivered, or the sentence saying why not.
  using End = std::function<void(std::expected<void, std::string>)>;

  virtual ~BodyStream() = default;
  // The length the page declared, when it declared one (it may still send another).
  virtual std::optional<std::uint64_t> declared_length() const = 0;
  // Once, from any thread. Chunks arrive in order and then `end`, once (after a stop too), on
  // the thread the backend reads on (the main thread for pages). A body not whole `within` this
  // call ends with a failure and whatever the page sends later is refused, so a page that stops
  // sending holds nothing for good.
  virtual void read(Chunk chunk, End end, std::chrono::milliseconds within) = 0;
};

// How long a raw body may take to arrive when its reader names no limit of its own.
inline constexpr std::chrono::milliseconds kBodyArrivalLimit{180'000};

// A page sends either a JSON object of arguments or a raw byte body (never a JSON array of
// numbers); the backend hands raw bodies on as a stream.
using InvokeBody = std::variant<Json, Bytes, std::shared_ptr<BodyStream>>;

struct InvokeRequest {
  std::string command;  // exactly as invoked, e.g. "exit_app" or "plugin:window|show"
  std::string label;    // the calling window, supplied by the framework
  InvokeBody body = Json::object();
  Headers headers;

  // The argument under `key` when the body is a JSON object holding it.
  const Json* arg(std::string_view key) const;
  const Bytes* bytes() const { return std::get_if<Bytes>(&body); }
  BodyStream* stream() const {
    const auto* held = std::get_if<std::shared_ptr<BodyStream>>(&body);
    return held != nullptr ? held->get() : nullptr;
  }
  bool raw_body() const { return bytes() != nullptr || stream() != nullptr; }
  std::optional<std::string_view> header(std::string_view lower_case_name) const;
};

// A reply is JSON or raw bytes; a failure carries the value the page's promise rejects with
// (usually one sentence as a JSON string).
using InvokeReply = std::variant<Json, Bytes>;
struct InvokeError {
  Json value;
};
using InvokeResult = std::expected<InvokeReply, InvokeError>;

inline InvokeError invoke_error(std::string message) {
  return InvokeError{Json(std::move(message))};
}

// Carries one reply back to the page. Copyable and usable from any thread; the first reply wins.
// When the last copy goes away unanswered the page's promise is rejected, so no call hangs.
class Responder {
 public:
  using Sink = std::function<void(InvokeResult)>;
  explicit Responder(Sink sink);
  Responder() = default;

  void reply(InvokeResult result) const;
  void resolve(Json value) const { reply(InvokeReply{std::move(value)}); }
  void resolve_bytes(Bytes bytes) const { reply(InvokeReply{std::move(bytes)}); }
  void reject(std::string message) const {
    reply(std::unexpected(invoke_error(std::move(message))));
  }
  bool replied() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Typed argument extraction with the framework's English rejections, which name the key and
// the command and add the conversion error.
std::expected<std::string, InvokeError> string_arg(const InvokeRequest& request,
                                                   std::string_view key);
std::expected<std::vector<std::string>, InvokeError> string_array_arg(const InvokeRequest& request,
                                                                      std::string_view key);
std::expected<bool, InvokeError> bool_arg(const InvokeRequest& request, std::string_view key);
std::expected<double, InvokeError> number_arg(const InvokeRequest& request, std::string_view key);
// A request or listener id: a whole number from 0 to 2^53 (what a page's number holds exactly),
// checked before any cast, so a negative, fractional, NaN or huge value is refused.
std::expected<std::uint64_t, InvokeError> id_arg(const InvokeRequest& request,
                                                 std::string_view key);
// The raw value, present and of any type.
std::expected<Json, InvokeError> json_arg(const InvokeRequest& request, std::string_view key);
// For conversions a caller does itself (e.g. enum names): the same wording with `detail` added.
InvokeError invalid_arg(const InvokeRequest& request, std::string_view key,
                        std::string_view detail);
InvokeError command_not_found(std::string_view command);

// Reads a streamed body whole into memory, refusing one over `max_bytes` as soon as it passes
// the limit (or declares more). `done` runs once, where the stream ends.
void read_whole_body(BodyStream& stream, std::size_t max_bytes,
                     std::function<void(std::expected<Bytes, std::string>)> done);

// The exception barrier around everything a page's call runs: a throw inside `work` becomes the
// framework's rejection of `command` and never unwinds further (into a GLib or WebKit callback,
// or out of a pool thread).
void run_guarded(std::string_view command, const Responder& responder,
                 const std::function<void()>& work) noexcept;
// The same barrier for callbacks with nobody to answer: a throw is one line on stderr.
void contain(std::string_view where, const std::function<void()>& work) noexcept;

}  // namespace quvo::framework
