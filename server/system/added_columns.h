// Columns this area adds to tables created before it (ALTER TABLE for older databases).
#pragma once

#include <expected>
#include <span>
#include <string>

#include "database.h"

namespace quvo::server::system {

struct AddedColumn {
  const char* table;
  const char* name;
  const char* definition;  // trusted SQL
};

std::expected<void, std::string> add_missing_columns(Database& db,
                                                     std::span<const AddedColumn> columns);

}  // namespace quvo::server::system
