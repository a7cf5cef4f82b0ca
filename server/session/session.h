// Sign-in, the session and the shared data every page reads: health, the signed-in
// operator, their permissions and the home dashboard's to-do counts.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>

#include "request_context.h"

namespace quvo::server::session {

// One card of the home dashboard's to-do counts: the permissions that show it and its query.
struct TodoCount {
  const char* key;
  std::initializer_list<const char*> permissions;
  const char* sql;
  // Set when the count depends on the clock and the settings: the statement to run instead.
  std::expected<std::string, std::string> (*live_sql)(Database& db, int64_t now_ms) = nullptr;
};
std::span<const TodoCount> dashboard_todo_counts();

extern const DomainModule kModule;

}  // namespace quvo::server::session
