// The one reader of JSON from outside input: it never throws and refuses deep nesting before
// the nesting costs memory.
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quvo::server {

inline constexpr int kMaxJsonDepth = 64;

enum class JsonInputError { kInvalid, kTooDeep };

std::expected<nlohmann::json, JsonInputError> parse_json_input(std::string_view text,
                                                               int max_depth = kMaxJsonDepth);
// The same, keeping members in the order they came in (for data an operator stores as typed).
std::expected<nlohmann::ordered_json, JsonInputError> parse_ordered_json_input(
    std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace quvo::server
