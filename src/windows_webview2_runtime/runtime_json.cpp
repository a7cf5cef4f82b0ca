/*
 * Parses JSON text under strict rules and then hands out the fields of its objects with checked
 * types. The parser calls back into a builder that grows the document and stops at the first thing
 * it refuses. A record reader then borrows a parsed object, notes each key it is asked for, and at
 * the end rejects keys nobody asked for, so finish must follow all the reads. The reader keeps
 * only a pointer, so the document must outlive it. Failures travel as text in the returned value,
 * and exceptions from parsing and writing are caught and turned into such text.
 */
#include "runtime_json.h"

#include <algorithm>
#include <set>

namespace quvo::webview2 {
namespace {

using nlohmann::json;

// Builds the document itself: the library's own reader keeps the last of two equal keys
// silently, and turns 1.0 or 2^64 into floating point instead of refusing them.
class StrictSax {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // A callback's true tells the parser to go on, false to stop. The address from put is never
  // null, so accepted values always continue.
  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool value) { return put(value) != nullptr; }
  // The library comes here for literals with a minus sign, so even -0 is refused, and is reported
  // as 0.
  bool number_integer(number_integer_t value) {
    return refuse("number " + std::to_string(value) + " is not an unsigned integer");
  }
  bool number_unsigned(number_unsigned_t value) { return put(value) != nullptr; }
  // The message quotes the literal, because the converted value no longer shows what was written:
  // 1.0 and 1e0 are the same number.
  bool number_float(number_float_t, const string_t& literal) {
    return refuse("number " + literal + " is not an unsigned 64-bit integer literal");
  }
  bool string(string_t& value) { return put(std::move(value)) != nullptr; }
  bool binary(binary_t&) { return refuse("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(json::object()); }
  // Checks the key against the innermost open object only, so equal names at different depths are
  // fine. The key is then kept for put, which runs when the value arrives.
  bool key(string_t& key) {
    if (!keys_.back().insert(key).second) {
      return refuse("duplicate key \"" + key + "\"");
    }
    key_ = key;
    return true;
  }
  // Takes one entry off both stacks; an array has no key set, so end_array takes only its
  // container.
  bool end_object() {
    keys_.pop_back();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    return refuse(error.what());
  }

  // Moves the document out, so call it once, after a successful parse.
  json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Places a value where the parser stands: as the root when nothing is open, under the last key
  // in an object, or at the end of an array. The returned address lets open fill a container in
  // place.
  json* put(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_object()) {
      return &(parent[key_] = std::move(value));
    }
    parent.push_back(std::move(value));
    return &parent.back();
  }
  bool open(json container) {
    // Asked before the move, which leaves the container's contents unspecified.
    const bool object = container.is_object();
    json* value = put(std::move(container));
    open_.push_back(value);
    if (object) {
      keys_.emplace_back();
    }
    return true;
  }
  bool refuse(std::string error) {
    // Keeps the first reason, so a later report cannot hide the cause.
    if (error_.empty()) {
      error_ = std::move(error);
    }
    return false;
  }

  // The open containers are pointers into this tree, so the builder must stay in place while
  // parsing.
  json root_;
  // Containers being filled; a child's address stays valid while it is open because nothing is
  // added to its parent until it closes.
  std::vector<json*> open_;
  // One set for each open object, none for arrays, so this stack can be shorter than the one
  // above.
  std::vector<std::set<std::string>> keys_;
  std::string key_;
  std::string error_;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text) {
  try {
    StrictSax sax;
    // The last argument makes anything but white space after the first value an error.
    if (!json::sax_parse(text, &sax, json::input_format_t::json, true)) {
      return std::unexpected(sax.error().empty() ? std::string("invalid JSON") : sax.error());
    }
    return sax.take();
  } catch (const std::exception& error) {
    return std::unexpected(std::string("cannot read JSON: ") + error.what());
  }
}

// The only public way to make a reader, so its pointer always refers to an object and key lookups
// are valid.
std::expected<RecordReader, std::string> RecordReader::open(const nlohmann::json& value,
                                                            std::string where) {
  if (!value.is_object()) {
    return std::unexpected(where + ": must be an object");
  }
  return RecordReader(value, std::move(where));
}

std::string RecordReader::field(std::string_view key) const {
  return where_ + "." + std::string(key);
}

std::expected<const nlohmann::json*, std::string> RecordReader::child(std::string_view key,
                                                                      bool required,
                                                                      bool nullable) {
  // Declared before the lookup, so a key counts as known even when it is absent or its value is
  // refused.
  declared_.emplace_back(key);
  const auto it = object_->find(key);
  if (it == object_->end()) {
    if (required) {
      return std::unexpected(field(key) + ": missing");
    }
    return nullptr;
  }
  if (it->is_null()) {
    if (!nullable) {
      return std::unexpected(field(key) + ": must not be null");
    }
    // A null pointer stands for both an absent key and an allowed null; a caller cannot tell them
    // apart. A required key may therefore still give nothing if null is allowed.
    return nullptr;
  }
  return &*it;
}

// An absent key is accepted either way; the flag decides only about an explicit null, and the
// wording of the type error follows it.
std::expected<std::optional<std::string>, std::string> RecordReader::text_value(
    std::string_view key, bool nullable) {
  auto value = child(key, false, nullable);
  if (!value) {
    return std::unexpected(value.error());
  }
  if (*value == nullptr) {
    return std::nullopt;
  }
  if (!(*value)->is_string()) {
    return std::unexpected(field(key) + (nullable ? ": must be text or null" : ": must be text"));
  }
  return (*value)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> RecordReader::optional_text(
    std::string_view key) {
  return text_value(key, false);
}

std::expected<std::optional<std::string>, std::string> RecordReader::nullable_text(
    std::string_view key) {
  return text_value(key, true);
}

std::expected<std::optional<std::uint64_t>, std::string> RecordReader::optional_number(
    std::string_view key, std::uint64_t max) {
  auto value = child(key, false, false);
  if (!value) {
    return std::unexpected(value.error());
  }
  if (*value == nullptr) {
    return std::nullopt;
  }
  // The reader keeps only unsigned integers, so any other number never gets here.
  if (!(*value)->is_number_unsigned()) {
    return std::unexpected(field(key) + ": must be an unsigned integer");
  }
  const auto number = (*value)->get<std::uint64_t>();
  // The limit is inclusive: with a maximum of 255, the value 255 passes and 256 is refused.
  if (number > max) {
    return std::unexpected(field(key) + ": " + std::to_string(number) + " is out of range");
  }
  return number;
}

std::expected<std::string, std::string> RecordReader::text(std::string_view key) {
  auto value = optional_text(key);
  if (!value) {
    return std::unexpected(value.error());
  }
  // Null was refused earlier, so an empty result can only mean that the key is absent.
  if (!*value) {
    return std::unexpected(field(key) + ": missing");
  }
  return std::move(**value);
}

std::expected<std::uint64_t, std::string> RecordReader::number(std::string_view key,
                                                               std::uint64_t max) {
  auto value = optional_number(key, max);
  if (!value) {
    return std::unexpected(value.error());
  }
  if (!*value) {
    return std::unexpected(field(key) + ": missing");
  }
  return **value;
}

// Stops at the first bad field. Targets before it have already been assigned, so the caller should
// drop a half-filled record on error.
std::expected<void, std::string> RecordReader::texts(
    std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  for (const auto& [key, out] : fields) {
    auto value = text(key);
    if (!value) {
      return std::unexpected(value.error());
    }
    *out = std::move(*value);
  }
  return {};
}

// Reports the first key that no read has named. Called before the reads, it would refuse any
// object that is not empty.
std::expected<void, std::string> RecordReader::finish() const {
  for (const auto& [key, value] : object_->items()) {
    if (std::find(declared_.begin(), declared_.end(), key) == declared_.end()) {
      return std::unexpected(where_ + ": undeclared key \"" + key + "\"");
    }
  }
  return {};
}

std::expected<std::string, std::string> to_pretty_json(const nlohmann::ordered_json& value) {
  try {
    // The library throws here when a string is not valid UTF-8; the handler below turns that into
    // an ordinary error.
    return value.dump(2);
  } catch (const std::exception& error) {
    return std::unexpected(std::string("cannot write JSON: ") + error.what());
  }
}

}  // namespace quvo::webview2
