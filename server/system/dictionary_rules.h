// The rules of dictionary definitions and items, shared by every write: the same rules and
// texts the console checks before it sends, so a refusal reads the same on both sides.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quvo::server::system {

// Lengths as the console counts them: UTF-16 code units.
size_t utf16_length(std::string_view utf8);

std::expected<std::string, std::string> check_dictionary_code(std::string_view text);
std::expected<std::string, std::string> check_dictionary_name(std::string_view text);
std::expected<std::string, std::string> check_item_value(std::string_view text);
std::expected<std::string, std::string> check_item_label(std::string_view text);
// Empty gives nullopt; otherwise "#RRGGBB", upper-cased.
std::expected<std::optional<std::string>, std::string> check_color(std::string_view text);
// Decimal digits only, empty reads as 0, at most 2,147,483,647.
std::expected<int64_t, std::string> check_sort_order_text(std::string_view text);
// A JSON number as a sort order: an integer from 0 to 2,147,483,647.
std::expected<int64_t, std::string> check_sort_order(const nlohmann::json& value);

// Any integer outside ±(2^53 − 1), at any depth: the console's JSON would round it.
bool has_unsafe_integer(const nlohmann::ordered_json& value);
// The extra data of an item, kept in the member order it came in; returns its compact text.
std::expected<std::string, std::string> check_dictionary_extra(const nlohmann::ordered_json& value);
// Shared by every JSON payload an operator types (dictionary extra data, announcements).
std::expected<std::string, std::string> check_json_object(const nlohmann::ordered_json& value,
                                                          size_t max_bytes,
                                                          std::string_view not_object,
                                                          std::string_view too_large);

enum class ItemStatus { kDraft, kEnabled, kDisabled };
std::optional<ItemStatus> parse_item_status(std::string_view text);
// DRAFT → ENABLED ⇄ DISABLED; nothing else, and no move to the same status.
bool item_status_move_allowed(std::string_view from, std::string_view to);

inline constexpr std::string_view kReasonMessage = "请填写至少 5 个字的变更原因";

}  // namespace quvo::server::system
