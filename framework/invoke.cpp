/*
 * Unpacks a page's call, checks its arguments and makes sure the page gets an answer. The typed
 * readers share one path: `present` finds the value or explains its absence, then each reader
 * checks the JSON type and returns either the value or a ready-made rejection. Replies go through
 * state shared by all copies of a responder, where one atomic flag lets a single answer through.
 * Raw bodies are gathered chunk by chunk under a size limit, and exceptions are turned into a
 * rejection or a line on stderr.
 */
#include "framework/invoke.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>

#include "framework/str_cat.h"

namespace quvo::framework {

// Null means there is no such key, or the body is raw or not an object. A key whose value is JSON
// null still gives a non-null pointer. The pointer leads into `body`, so the request must outlive
// it and stay unchanged.
const Json* InvokeRequest::arg(std::string_view key) const {
  const auto* object = std::get_if<Json>(&body);
  if (object == nullptr || !object->is_object())
    return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// Compares names exactly, so an argument with capitals finds nothing. With duplicate headers the
// first one wins, and the returned view points into the request.
std::optional<std::string_view> InvokeRequest::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name)
      return value;
  }
  return std::nullopt;
}

struct Responder::State {
  Sink sink;
  std::atomic<bool> replied = false;
  ~State() {
    // Runs when the last copy of the responder is gone. The exchange makes this a no-op after a
    // reply, and an empty sink is skipped because calling it would throw.
    if (!replied.exchange(true) && sink) {
      sink(std::unexpected(invoke_error("the command ended without a reply")));
    }
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void Responder::reply(InvokeResult result) const {
  // The exchange returns the old flag, so of two threads replying at once exactly one sees false
  // and goes on. The flag is set before the sink runs, so a sink that throws does not reopen the
  // call. A default-constructed responder has no state and drops the reply.
  if (!state_ || state_->replied.exchange(true))
    return;
  if (state_->sink)
    state_->sink(std::move(result));
}

bool Responder::replied() const {
  // Turns true as soon as a reply is claimed, which can be before the sink has finished.
  return state_ && state_->replied.load();
}

namespace {

std::string_view type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::binary:
      return "binary data";
    case Json::value_t::discarded:
      return "nothing";
    // Covers the signed, unsigned and floating-point kinds, which a page does not tell apart.
    default:
      return "a number";
  }
}

std::expected<const Json*, InvokeError> present(const InvokeRequest& request,
                                                std::string_view key) {
  // Checked first because `arg` also returns null for a raw body, which would then be reported as
  // a missing key.
  if (request.raw_body()) {
    return std::unexpected(
        invalid_arg(request, key, "the call carries a raw byte body, not arguments"));
  }
  const Json* value = request.arg(key);
  if (value == nullptr) {
    return std::unexpected(invalid_arg(
        request, key, str_cat("command ", request.command, " missing required key ", key)));
  }
  return value;
}

}  // namespace

InvokeError invalid_arg(const InvokeRequest& request, std::string_view key,
                        std::string_view detail) {
  return invoke_error(
      str_cat("invalid args `", key, "` for command `", request.command, "`: ", detail));
}

InvokeError command_not_found(std::string_view command) {
  return invoke_error(str_cat("Command ", command, " not found"));
}

std::expected<std::string, InvokeError> string_arg(const InvokeRequest& request,
                                                   std::string_view key) {
  auto value = present(request, key);
  if (!value)
    return std::unexpected(value.error());
  // Nothing is converted: the number 5 is refused, not turned into "5", and null fails here too,
  // as "invalid type: null".
  if (!(*value)->is_string()) {
    return std::unexpected(invalid_arg(
        request, key, str_cat("invalid type: ", type_name(**value), ", expected a string")));
  }
  return (*value)->get<std::string>();
}

std::expected<std::vector<std::string>, InvokeError> string_array_arg(const InvokeRequest& request,
                                                                      std::string_view key) {
  auto value = present(request, key);
  if (!value)
    return std::unexpected(value.error());
  if (!(*value)->is_array()) {
    return std::unexpected(invalid_arg(
        request, key,
        str_cat("invalid type: ", type_name(**value), ", expected a sequence of strings")));
  }
  std::vector<std::string> items;
  items.reserve((*value)->size());
  // One wrong item fails the whole call: ["a", 3] is refused with "invalid type at index 1: a
  // number". An empty array gives an empty vector.
  for (std::size_t i = 0; i < (*value)->size(); ++i) {
    const Json& item = (**value)[i];
    if (!item.is_string()) {
      return std::unexpected(invalid_arg(
          request, key,
          str_cat("invalid type at index ", i, ": ", type_name(item), ", expected a string")));
    }
    items.push_back(item.get<std::string>());
  }
  return items;
}

std::expected<bool, InvokeError> bool_arg(const InvokeRequest& request, std::string_view key) {
  auto value = present(request, key);
  if (!value)
    return std::unexpected(value.error());
  if (!(*value)->is_boolean()) {
    return std::unexpected(invalid_arg(
        request, key, str_cat("invalid type: ", type_name(**value), ", expected a boolean")));
  }
  return (*value)->get<bool>();
}

std::expected<double, InvokeError> number_arg(const InvokeRequest& request, std::string_view key) {
  auto value = present(request, key);
  if (!value)
    return std::unexpected(value.error());
  if (!(*value)->is_number()) {
    return std::unexpected(invalid_arg(
        request, key, str_cat("invalid type: ", type_name(**value), ", expected a number")));
  }
  // Integers pass as well and become doubles, so one beyond 2^53 may be rounded.
  return (*value)->get<double>();
}

std::expected<std::uint64_t, InvokeError> id_arg(const InvokeRequest& request,
                                                 std::string_view key) {
  auto value = present(request, key);
  if (!value)
    return std::unexpected(value.error());
  const Json& id = **value;
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 53;
  // The library stores whole numbers as signed or unsigned, so both are accepted once known not to
  // be negative. -1 fails this test, is no float either, and falls through to the rejection.
  if (id.is_number_unsigned() || (id.is_number_integer() && id.get<std::int64_t>() >= 0)) {
    if (id.get<std::uint64_t>() <= kLargest)
      return id.get<std::uint64_t>();
  } else if (id.is_number_float()) {
    const double number = id.get<double>();
    // The range is tested before the cast, which would be undefined for a value that does not fit.
    // 7.0 passes as 7, while 7.5 differs from its truncation and is refused.
    if (std::isfinite(number) && number >= 0 && number <= static_cast<double>(kLargest) &&
        std::trunc(number) == number) {
      return static_cast<std::uint64_t>(number);
    }
  }
  return std::unexpected(invalid_arg(
      request, key,
      str_cat("invalid value: ", type_name(id), ", expected a whole number from 0 to 2^53")));
}

std::expected<Json, InvokeError> json_arg(const InvokeRequest& request, std::string_view key) {
  auto value = present(request, key);
  if (!value)
    return std::unexpected(value.error());
  return **value;
}

void read_whole_body(BodyStream& stream, std::size_t max_bytes,
                     std::function<void(std::expected<Bytes, std::string>)> done) {
  const auto too_large = [max_bytes] {
    return std::unexpected(str_cat("the body is larger than ", max_bytes, " bytes"));
  };
  const auto declared = stream.declared_length();
  // Refuses on the declared length alone, before any read; a length equal to the limit is allowed.
  if (declared && *declared > max_bytes) {
    done(too_large());
    return;
  }
  struct Reading {
    Bytes bytes;
    bool over = false;
  };
  // Shared by both callbacks, because the reading may end after this function has returned.
  auto reading = std::make_shared<Reading>();
  // The check above bounds this reservation by max_bytes. The length is only a hint, so the chunks
  // are still counted.
  if (declared)
    reading->bytes.reserve(static_cast<std::size_t>(*declared));
  stream.read(
      [reading, max_bytes](std::span<const std::uint8_t> chunk) {
        // The held size never exceeds max_bytes, so the subtraction cannot wrap, whereas adding
        // the two sizes could. With a limit of 10 and 8 bytes held, a chunk of 2 fits and a chunk
        // of 3 stops the reading.
        if (chunk.size() > max_bytes - reading->bytes.size()) {
          reading->over = true;
          return false;
        }
        reading->bytes.insert(reading->bytes.end(), chunk.begin(), chunk.end());
        return true;
      },
      [reading, done = std::move(done), too_large](std::expected<void, std::string> end) {
        // Tested before `end`, so a stop caused by the limit is reported as too large whatever the
        // stream says about its end.
        if (reading->over)
          done(too_large());
        else if (!end)
          done(std::unexpected(std::move(end.error())));
        else
          done(std::move(reading->bytes));
      },
      kBodyArrivalLimit);
}

namespace {

std::string current_exception_text() {
  try {
    // Rethrows the exception being handled to learn its type, so this may only be called from
    // inside a catch block; elsewhere the bare throw would end the program.
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

void run_guarded(std::string_view command, const Responder& responder,
                 const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (...) {
    try {
      // Has no effect if `work` had already replied before it threw.
      responder.reject(str_cat("command ", command, " failed: ", current_exception_text()));
    } catch (...) {
      // Out of memory while answering: the responder's last copy still rejects the call.
    }
  }
}

void contain(std::string_view where, const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (...) {
    // Building the text can throw too, and an exception leaving a noexcept function would end the
    // program.
    try {
      // A string_view need not end in a zero byte, so its length is passed as the precision.
      std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(where.size()), where.data(),
                   current_exception_text().c_str());
    } catch (...) {
    }
  }
}

}  // namespace quvo::framework
