// Every error the server answers, by key: its code, status, type, default text and the
// template variables an override may use. Replies carry the effective text: an operator's
// override when one is saved, else the catalogue's text (or a handler's more specific one),
// with the catalogue's variables filled from the error's details.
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

// Declared in error_catalogue_entries.cpp.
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

// The error of catalogue key `key` ("dictionary.locked"): its status, code and default text,
// whose variables come from `details` when the reply is made. An unknown key is a programming
// error and gives a 500 naming it.
ApiError catalogue_error(std::string_view key, nlohmann::json details = nullptr);

// Why the catalogue cannot answer `error` as it is (its code is missing, or listed with another
// status), or nullopt when it can.
std::optional<std::string> uncatalogued(const ApiError& error);

// The text the reply carries: the override, if one is saved, else the error's own; the
// catalogue's variables are filled from the details. A failed read keeps the text.
void apply_error_override(Database& db, ApiError& error);

std::expected<void, std::string> create_error_message_schema(Database& db);
void register_error_message_routes(RouteRegistry& routes, ModuleServices& services);

}  // namespace quvo::server::system
