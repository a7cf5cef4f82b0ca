// The one typed reader for JSON bodies and query strings. It collects an error per field, so a
// refused request names every bad field at once: 400 VALIDATION_ERROR with
// details.errors = [{path: [...], message}].
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_error.h"

namespace quvo::server {

// Exact conversions, usable without a reader. Errors are the Chinese message for the field.
// Money: a decimal string of integer cents (fen), optionally negative; no fraction, exponent,
// "+", blank or value outside int64.
std::expected<int64_t, std::string> parse_amount_minor(std::string_view text);
// ISO 8601 date-time with seconds and an explicit offset ("Z" or "+08:00"), to Unix ms.
std::expected<int64_t, std::string> parse_iso_time(std::string_view text);
// "V" or "D" and 5 to 31 digits.
std::expected<std::string, std::string> parse_business_no(std::string_view text, char prefix);
// Trimmed; 5 to `max_chars` characters. Lengths of text, here and in the reader's rules, are
// UTF-16 code units, as the console counts them, so both sides agree on an emoji.
std::expected<std::string, std::string> parse_reason(std::string_view text, size_t max_chars);
// Without the white space at either end that the console's trim() takes away, the ideographic
// space and the no-break spaces included; the reader's texts and reasons are trimmed so.
std::string trim_text(std::string_view text);
// The length the console sees, in UTF-16 code units; text that is not UTF-8 counts as longer
// than any cap.
size_t text_length(std::string_view utf8);
// UTF-16 code units of UTF-8 text; nullopt when the text is not valid UTF-8 (a broken or cut
// sequence, an overlong form, a surrogate, a code point past U+10FFFF).
std::optional<size_t> checked_utf16_length(std::string_view utf8);

using FieldPath = std::vector<nlohmann::json>;  // names and array indexes

class FieldErrors {
 public:
  void add(FieldPath path, std::string message);
  bool empty() const { return errors_.empty(); }
  ApiError to_error() const;
  // The reader's verdict: nothing, or the VALIDATION_ERROR that lists every field.
  ApiResult<void> result() const;

 private:
  nlohmann::json errors_ = nlohmann::json::array();
};

struct TextRule {
  bool required = true;
  size_t max_chars = 255;
  bool trim = true;
};

enum class Presence { kRequired, kOptional };

// Reads members of one object. Query strings are read through the same rules: their values
// are text, so numbers and booleans are parsed from text there.
class Reader {
 public:
  static Reader body(const nlohmann::json& root, FieldErrors& errors);
  // A malformed escape or a repeated name is recorded as an error of that name.
  static Reader query(std::string_view query, FieldErrors& errors);

  bool has(std::string_view name) const;
  std::optional<std::string> text(std::string_view name, TextRule rule = {});
  std::optional<int64_t> integer(std::string_view name, int64_t min, int64_t max,
                                 Presence presence = Presence::kRequired);
  std::optional<bool> boolean(std::string_view name, Presence presence = Presence::kRequired);
  // `…AmountMinor`: a decimal string of cents.
  std::optional<int64_t> amount_minor(std::string_view name,
                                      Presence presence = Presence::kRequired);
  // An integer from 0 to 10,000.
  std::optional<int64_t> basis_points(std::string_view name,
                                      Presence presence = Presence::kRequired);
  std::optional<int64_t> time(std::string_view name, Presence presence = Presence::kRequired);
  std::optional<std::string> reason(std::string_view name, size_t max_chars = 3000);
  std::optional<std::string> business_no(std::string_view name, char prefix,
                                         Presence presence = Presence::kRequired);
  // A value of a dictionary; `allowed` holds the dictionary's values.
  std::optional<std::string> enumeration(std::string_view name,
                                         std::span<const std::string> allowed,
                                         Presence presence = Presence::kRequired);
  // `expectedVersion` and its kin: a positive integer.
  std::optional<int64_t> version(std::string_view name) {
    return integer(name, 1, INT64_MAX, Presence::kRequired);
  }
  // A nested object; a missing one reads as empty (its required members then fail).
  Reader object(std::string_view name);
  // Each element of an array of objects; nullopt when the member is missing or wrong.
  std::optional<std::vector<Reader>> objects(std::string_view name, size_t max_items,
                                             Presence presence = Presence::kRequired);

  // An array of texts, each read by `rule`; nullopt when missing or any element is wrong.
  std::optional<std::vector<std::string>> texts(std::string_view name, size_t max_items,
                                                TextRule rule = {},
                                                Presence presence = Presence::kRequired);
  // The member as sent (null counts as absent), for values stored as given.
  const nlohmann::json* raw(std::string_view name) { return member(name, Presence::kOptional); }
  // Records a rule's refusal of a member that was read well-formed.
  void refuse(std::string_view name, std::string message) { fail(name, std::move(message)); }

  FieldErrors& errors() { return *errors_; }
  // Where this reader's object stands in the request.
  const FieldPath& base() const { return base_; }

 private:
  Reader(const nlohmann::json* root, FieldErrors& errors, FieldPath base, bool from_query);
  // The member, or nullptr when absent (null counts as absent).
  const nlohmann::json* member(std::string_view name, Presence presence);
  void fail(std::string_view name, std::string message);
  FieldPath path_of(std::string_view name) const;

  std::shared_ptr<nlohmann::json> owned_;  // a query's values
  const nlohmann::json* root_;
  FieldErrors* errors_;
  FieldPath base_;
  bool from_query_;
};

}  // namespace quvo::server
