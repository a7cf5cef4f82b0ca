// Every error the server answers, by key: its code, status, type, default text and the
// template variables an override may use. Replies carry the effective text: an operator's
// override when one is saved, with its variables filled from the error's details.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.h"
#include "database.h"
#include "request_context.h"

namespace quvo::server::system {

struct ErrorMessageEntry {
  std::string_view module;
  std::string_view code;
  int status;
  std::string_view default_message;
  std::vector<std::string_view> allowed_variables = {};
  std::vector<std::string_view> required_variables = {};
};

std::span<const ErrorMessageEntry> error_catalogue();
// "DICTIONARY_LOCKED" is "dictionary.locked".
std::string message_key(std::string_view code);
const ErrorMessageEntry* find_error_by_key(std::string_view key);
const ErrorMessageEntry* find_error_by_code(std::string_view code);
// VALIDATION, AUTHENTICATION, PERMISSION, BUSINESS or SYSTEM.
std::string_view error_type(const ErrorMessageEntry& entry);

// The first broken rule of an override, or nullopt when it may be saved.
std::optional<std::string> check_error_override(std::string_view text,
                                                std::span<const std::string_view> allowed,
                                                std::span<const std::string_view> required);

// Replaces the error's text with its override, if one is saved; a failed read keeps the text.
void apply_error_override(Database& db, ApiError& error);

std::expected<void, std::string> create_error_message_schema(Database& db);
void register_error_message_routes(RouteRegistry& routes, ModuleServices& services);

}  // namespace quvo::server::system
