/*
 * Ties cached replies to a counter in the meta table: triggers raise it, dictionary_version reads
 * it, and the cache compares it with the version its entries were built under. The tables must
 * exist before create_dictionary_version runs, and that must run before the first version read,
 * which otherwise fails for want of the row.
 */
#include "configuration/dictionary_cache.h"

namespace quvo::server::configuration {

std::expected<void, std::string> create_dictionary_version(Database& db) {
  std::string sql = "INSERT OR IGNORE INTO meta(key, value) VALUES('dictionary_version', '1');";
  for (const char* table : {"dictionaries", "dictionary_items"}) {
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
      // Makes six triggers, such as dictionary_items_changed_UPDATE. SQLite fires them per row, so
      // a statement changing three rows adds 3 and one matching none adds nothing.
      sql += std::string("CREATE TRIGGER IF NOT EXISTS ") + table + "_changed_" + event +
             " AFTER " + event + " ON " + table +
             " BEGIN UPDATE meta SET value = CAST(value AS INTEGER) + 1 "
             "WHERE key = 'dictionary_version'; END;";
    }
  }
  return db.exec(sql);
}

ApiResult<int64_t> dictionary_version(Database& db) {
  auto find =
      db.prepare("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'dictionary_version'");
  if (!find)
    return std::unexpected(internal_failure(find.error()));
  // A false step means either no row or a failed read; the error text tells them apart.
  if (!find->step())
    return std::unexpected(internal_failure(
        find->error().empty() ? "the dictionary version is missing" : find->error()));
  return find->int_at(0);
}

// An unknown code gives an empty list, not an error.
ApiResult<std::vector<std::string>> dictionary_values(Database& db, std::string_view code) {
  // Only values in force: a draft or disabled item, or a disabled dictionary, takes no new data.
  auto list = db.prepare(
      "SELECT i.value FROM dictionary_items i JOIN dictionaries d ON d.code = i.code "
      "WHERE i.code = ?1 AND i.status = 'ENABLED' AND d.status = 'ENABLED' ORDER BY i.sort_order");
  if (!list)
    return std::unexpected(internal_failure(list.error()));
  list->bind(1, code);
  std::vector<std::string> values;
  while (list->step())
    values.push_back(list->text_at(0));
  return values;
}

std::shared_ptr<const std::string> DictionaryReplyCache::find(const std::string& key,
                                                              int64_t version) {
  std::lock_guard lock(mutex_);
  // A mismatch only misses; old entries stay until get() stores under a newer version.
  if (version != version_)
    return nullptr;
  auto it = entries_.find(key);
  return it != entries_.end() ? it->second : nullptr;
}

ApiResult<std::shared_ptr<const std::string>> DictionaryReplyCache::get(const std::string& key,
                                                                        int64_t version,
                                                                        const Build& build) {
  {
    std::lock_guard lock(mutex_);
    if (version == version_) {
      if (auto it = entries_.find(key); it != entries_.end())
        return it->second;
    }
  }
  // Built outside the lock: two first requests may both build, which is harmless.
  auto built = build();
  if (!built)
    return std::unexpected(built.error());
  auto reply = std::make_shared<const std::string>(std::move(*built));
  std::lock_guard lock(mutex_);
  // The version only moves forward. With 5 held, a slow build for 4 is returned to its caller but
  // not stored, while one for 6 empties the map first.
  if (version > version_) {
    entries_.clear();
    version_ = version;
  }
  if (version == version_) {
    // At 64 entries the whole map is emptied, so the 65th key starts afresh. Replies already
    // handed out survive through their shared pointers.
    if (entries_.size() >= kMaxEntries)
      entries_.clear();
    // If another request stored this key meanwhile, emplace leaves that entry in place.
    entries_.emplace(key, reply);
  }
  return reply;
}

}  // namespace quvo::server::configuration
