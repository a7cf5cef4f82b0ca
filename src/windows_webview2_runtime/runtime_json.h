// Strict JSON for the runtime manager's records: a key given twice, a number that is not a plain
// unsigned integer literal and a key the record does not declare are all refused, because a
// document of another format must be unusable rather than half-read. Nothing here throws.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quvo::webview2 {

// Parses UTF-8 JSON text; the error is the reader's description of the fault.
std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text);

// Reads one record's fields from an object. Every key read is declared; `finish` then refuses
// any other key. Errors name the field ("RuntimeState.bootAttempt.pid: ...").
class RecordReader {
 public:
  static std::expected<RecordReader, std::string> open(const nlohmann::json& value,
                                                       std::string where);

  // Absent gives nothing; null is refused.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key);
  std::expected<std::optional<std::uint64_t>, std::string> optional_number(std::string_view key,
                                                                           std::uint64_t max);
  // Absent or null gives nothing.
  std::expected<std::optional<std::string>, std::string> nullable_text(std::string_view key);
  // Present, not null.
  std::expected<std::string, std::string> text(std::string_view key);
  std::expected<std::uint64_t, std::string> number(std::string_view key, std::uint64_t max);
  // A sub-value (object or array) for a nested reader; absent gives nothing, null is refused
  // unless `nullable`, when it also gives nothing.
  std::expected<const nlohmann::json*, std::string> child(std::string_view key, bool required,
                                                          bool nullable);

  // Several required texts at once, in order.
  std::expected<void, std::string> texts(
      std::initializer_list<std::pair<std::string_view, std::string*>> fields);

  std::expected<void, std::string> finish() const;
  const std::string& where() const { return where_; }

 private:
  RecordReader(const nlohmann::json& object, std::string where)
      : object_(&object), where_(std::move(where)) {}
  std::string field(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> text_value(std::string_view key,
                                                                    bool nullable);

  const nlohmann::json* object_;
  std::string where_;
  std::vector<std::string> declared_;
};

// One record from a value: `read` takes its fields from the reader, then any other key is
// refused.
template <class T, class Read>
std::expected<T, std::string> read_record(const nlohmann::json& value, std::string where,
                                          Read&& read) {
  auto reader = RecordReader::open(value, std::move(where));
  if (!reader) {
    return std::unexpected(reader.error());
  }
  std::expected<T, std::string> record = read(*reader);
  if (!record) {
    return record;
  }
  if (auto done = reader->finish(); !done) {
    return std::unexpected(done.error());
  }
  return record;
}

// One record from a whole document.
template <class T, class Read>
std::expected<T, std::string> parse_record(std::string_view text, std::string where, Read&& read) {
  auto json = parse_strict_json(text);
  if (!json) {
    return std::unexpected(json.error());
  }
  return read_record<T>(*json, std::move(where), std::forward<Read>(read));
}

// A list's items, each handed to `read_item` with its place ("where[2]").
template <class T, class ReadItem>
std::expected<std::vector<T>, std::string> read_list(const nlohmann::json& value,
                                                     const std::string& where,
                                                     ReadItem&& read_item) {
  if (!value.is_array()) {
    return std::unexpected(where + ": must be a list");
  }
  std::vector<T> items;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto item = read_item(value[i], where + "[" + std::to_string(i) + "]");
    if (!item) {
      return std::unexpected(item.error());
    }
    items.push_back(std::move(*item));
  }
  return items;
}

// The written form: two-space indentation, keys in insertion order, without the closing line
// feed. Text that is not UTF-8 is an error, never an exception.
std::expected<std::string, std::string> to_pretty_json(const nlohmann::ordered_json& value);

}  // namespace quvo::webview2
