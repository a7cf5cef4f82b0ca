#include "system/added_columns.h"

namespace quvo::server::system {

std::expected<void, std::string> add_missing_columns(Database& db,
                                                     std::span<const AddedColumn> columns) {
  for (const auto& column : columns) {
    auto find = db.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    if (!find)
      return std::unexpected(find.error());
    find->bind(1, column.table).bind(2, column.name);
    bool present = find->step();
    find->reset();
    if (present)
      continue;
    // SQLite binds no parameters for names in DDL, so the parts are joined as text.
    if (auto r = db.exec(std::string("ALTER TABLE ") + column.table + " ADD COLUMN " + column.name +
                         " " + column.definition);
        !r)
      return r;
  }
  return {};
}

}  // namespace quvo::server::system
