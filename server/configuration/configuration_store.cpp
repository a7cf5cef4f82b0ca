/*
 * Keeps a domain's current settings as JSON text in one row and copies the whole settings into the
 * history under each new version. The tables must exist before bring_domains_up_to_date fits the
 * rows to the compiled-in schema. Reads go through load; the live_ functions fall back to the
 * schema's defaults, or to version 1, when there is no row. Operators' changes go through
 * apply_changes, which validates, raises the version, writes the settings and then the history.
 * Failures come back as values: plain text from the storage helpers, API errors from domain_record
 * and apply_changes.
 */
#include "configuration/configuration_store.h"

#include "configuration/configuration_rules.h"
#include "request_reader.h"
#include "schema.h"
#include "versions.h"

namespace quvo::server::configuration {
namespace {

struct StoredDomain {
  Json settings;
  int64_t version = 0;
  int64_t schema_version = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> updated_by;
  std::string updated_by_name;
};

// Has three outcomes: an error text, an empty optional when the domain has no row, or the row
// itself. Callers test both levels because they treat a missing row differently: live_value reads
// the default, domain_record answers 404.
std::expected<std::optional<StoredDomain>, std::string> load(Database& db, std::string_view code) {
  auto select = db.prepare(
      "SELECT settings, version, schema_version, updated_at, updated_by_admin_id, "
      "updated_by_name FROM configuration_domains WHERE domain_code = ?1");
  if (!select)
    return std::unexpected(select.error());
  select->bind(1, code);
  if (!select->step()) {
    // A false step means either no row or a failed read, and the error text tells them apart.
    // Without this check a database failure would pass for a missing domain.
    if (!select->error().empty())
      return std::unexpected(select->error());
    return std::optional<StoredDomain>();
  }
  auto settings = Json::parse(select->text_at(0), nullptr, false);
  // Later code looks fields up by key, so text that parses to an array or a number is refused
  // along with broken JSON.
  if (settings.is_discarded() || !settings.is_object())
    return std::unexpected("the stored settings of " + std::string(code) + " are not an object");
  StoredDomain stored{std::move(settings), select->int_at(1), select->int_at(2),
                      select->int_at(3),   std::nullopt,      select->text_at(5)};
  if (!select->is_null(4))
    stored.updated_by = select->int_at(4);
  return std::optional(std::move(stored));
}

std::expected<void, std::string> write_history(Database& db, const DomainSchema& domain,
                                               int64_t version, const Json& settings,
                                               const Changer& changer, int64_t at_ms) {
  auto insert = db.prepare(
      "INSERT INTO configuration_history(domain_code, version, schema_version, settings, "
      "updated_at, updated_by_admin_id, updated_by_name) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!insert)
    return std::unexpected(insert.error());
  insert->bind(1, domain.code).bind(2, version).bind(3, domain.schema_version);
  insert->bind(4, settings.dump()).bind(5, at_ms);
  if (changer.admin_id)
    insert->bind(6, *changer.admin_id);
  else
    insert->bind(6, nullptr);
  insert->bind(7, changer.name);
  return insert->run();
}

// The stored settings reduced to the schema's fields, missing ones at their defaults.
Json current_fields(const DomainSchema& domain, const Json& stored) {
  // Built field by field in the table's order instead of editing the stored object, so unknown
  // keys fall away and the key order is the schema's even if the row was written in another.
  Json settings = Json::object();
  for (const auto& field : domain.fields)
    settings[field.key] = stored.contains(field.key) ? stored[field.key] : field.default_value;
  return settings;
}

}  // namespace

std::expected<void, std::string> create_store_schema(Database& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS configuration_domains (
  domain_code TEXT PRIMARY KEY,
  settings TEXT NOT NULL,
  version INTEGER NOT NULL,
  schema_version INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  updated_by_admin_id INTEGER,
  updated_by_name TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS configuration_history (
  history_no INTEGER PRIMARY KEY,
  domain_code TEXT NOT NULL,
  version INTEGER NOT NULL,
  schema_version INTEGER NOT NULL,
  settings TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  updated_by_admin_id INTEGER,
  updated_by_name TEXT NOT NULL DEFAULT '',
  UNIQUE (domain_code, version));
CREATE INDEX IF NOT EXISTS configuration_history_domain
  ON configuration_history(domain_code, version);
)sql");
}

std::expected<void, std::string> bring_domains_up_to_date(Database& db) {
  // One transaction covers all domains: an error in a later domain returns before the commit at
  // the end, so the earlier domains' changes are not committed either.
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(tx.error());
  int64_t now = now_millis();
  // No id and an empty name, which write_history stores as NULL and ''.
  const Changer system{};
  for (const auto& domain : domain_schemas()) {
    auto stored = load(db, domain.code);
    if (!stored)
      return std::unexpected(stored.error());
    if (!*stored) {
      Json settings = domain.default_settings();
      auto insert = db.prepare(
          "INSERT INTO configuration_domains(domain_code, settings, version, schema_version, "
          "updated_at) VALUES(?1, ?2, 1, ?3, ?4)");
      if (!insert)
        return std::unexpected(insert.error());
      insert->bind(1, domain.code).bind(2, settings.dump()).bind(3, domain.schema_version);
      if (auto r = insert->bind(4, now).run(); !r)
        return r;
      if (auto r = write_history(db, domain, 1, settings, system, now); !r)
        return r;
      continue;
    }
    Json settings = current_fields(domain, (*stored)->settings);
    // Equality of ordered_json includes key order, so a field moved within the table counts as a
    // difference and leads to a new version. When nothing differs the row is left alone, and
    // repeated starts add no history.
    if (settings == (*stored)->settings && (*stored)->schema_version == domain.schema_version)
      continue;
    int64_t version = (*stored)->version + 1;
    auto update = db.prepare(
        "UPDATE configuration_domains SET settings = ?2, version = ?3, schema_version = ?4, "
        "updated_at = ?5, updated_by_admin_id = NULL, updated_by_name = '' WHERE domain_code = ?1");
    if (!update)
      return std::unexpected(update.error());
    update->bind(1, domain.code).bind(2, settings.dump()).bind(3, version);
    if (auto r = update->bind(4, domain.schema_version).bind(5, now).run(); !r)
      return r;
    if (auto r = write_history(db, domain, version, settings, system, now); !r)
      return r;
  }
  return tx.commit();
}

std::expected<Json, std::string> live_value(Database& db, std::string_view domain_code,
                                            std::string_view key) {
  const DomainSchema* domain = find_domain(domain_code);
  const FieldSchema* field = domain != nullptr ? domain->field(key) : nullptr;
  if (field == nullptr) {
    return std::unexpected("no configuration field " + std::string(domain_code) + "." +
                           std::string(key));
  }
  auto stored = load(db, domain_code);
  if (!stored)
    return std::unexpected(stored.error());
  // A row can lack a key the schema has, as long as bring_domains_up_to_date has not yet completed
  // it. The stored value is returned as it stands, without a check against the field's rule.
  if (!*stored || !(*stored)->settings.contains(field->key))
    return field->default_value;
  return (*stored)->settings[field->key];
}

std::expected<int64_t, std::string> live_integer(Database& db, std::string_view domain,
                                                 std::string_view key) {
  auto value = live_value(db, domain, key);
  if (!value)
    return std::unexpected(value.error());
  // A JSON integer such as 900 is returned directly. Money is held as text, so "100" goes through
  // parse_amount_minor and gives 100. A JSON 900.0 is a floating-point number, matches neither
  // branch and ends in the error.
  if (value->is_number_integer())
    return value->get<int64_t>();
  if (value->is_string()) {
    if (auto minor = parse_amount_minor(value->get<std::string>()))
      return *minor;
  }
  return std::unexpected("configuration field " + std::string(key) + " holds no integer");
}

std::expected<bool, std::string> live_boolean(Database& db, std::string_view domain,
                                              std::string_view key) {
  auto value = live_value(db, domain, key);
  if (!value)
    return std::unexpected(value.error());
  if (!value->is_boolean())
    return std::unexpected("configuration field " + std::string(key) + " holds no boolean");
  return value->get<bool>();
}

std::expected<int64_t, std::string> live_version(Database& db, std::string_view domain) {
  if (find_domain(domain) == nullptr)
    return std::unexpected("no configuration domain " + std::string(domain));
  auto stored = load(db, domain);
  if (!stored)
    return std::unexpected(stored.error());
  return *stored ? (*stored)->version : 1;
}

ApiResult<Json> domain_record(Database& db, const DomainSchema& domain) {
  auto stored = load(db, domain.code);
  if (!stored)
    return std::unexpected(internal_failure("reading a configuration domain: " + stored.error()));
  if (!*stored)
    return std::unexpected(make_error(404, "CONFIGURATION_DOMAIN_NOT_FOUND", "配置域不存在"));
  // The record's schemaVersion comes from this row, not from the table: it names the schema the
  // settings were last written under.
  const StoredDomain& row = **stored;
  // Replies keep the schema's key order: the console compares values as JSON text.
  return Json{{"domainCode", domain.code},
              {"name", domain.name},
              {"description", domain.description},
              {"schemaVersion", row.schema_version},
              {"version", row.version},
              {"settings", row.settings},
              {"updatedAtBusiness", iso_time(row.updated_at)},
              {"updatedByAdminId", row.updated_by ? Json(*row.updated_by) : Json()},
              {"updatedByNameSnapshot", row.updated_by_name}};
}

// The version is raised before the settings and the history row are written, so after an error the
// caller must roll its transaction back, or a raised version could remain without its history.
ApiResult<Json> apply_changes(Database& db, const DomainSchema& domain, int64_t expected_version,
                              const Json& changes, const Changer& changer, int64_t at_ms) {
  auto stored = load(db, domain.code);
  if (!stored)
    return std::unexpected(internal_failure("reading a configuration domain: " + stored.error()));
  if (!*stored)
    return std::unexpected(make_error(404, "CONFIGURATION_DOMAIN_NOT_FOUND", "配置域不存在"));
  FieldErrors errors;
  // Errors are gathered over all keys before returning, so one reply covers both unknown and fixed
  // fields. This comes before the merge, which would otherwise add an unknown key to the settings.
  for (const auto& [key, value] : changes.items()) {
    const FieldSchema* field = domain.field(key);
    if (field == nullptr)
      errors.add({"changes", key}, "该配置域没有此字段");
    else if (field->fixed())
      errors.add({"changes", key}, "核心业务固定约束，不可在线变更");
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Both copies start from the schema's full field set, so a row that lacks a key is completed as
  // part of this change, and the returned settings already show the default.
  Json before = current_fields(domain, (*stored)->settings);
  Json merged = before;
  for (const auto& [key, value] : changes.items())
    merged[key] = value;
  // The rules see the merged settings, so a change can fail on a field it does not name: setting
  // serviceProviderChangeRequestHours to 1 is reported under
  // serviceProviderChangeReminderMinutesBefore.
  for (const auto& [key, message] : validate_domain(domain, merged))
    errors.add({"changes", key}, message);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  static constexpr VersionedTable kDomains{"configuration_domains", "domain_code",
                                           kConfigurationVersionConflict,
                                           "CONFIGURATION_DOMAIN_NOT_FOUND", "配置域不存在"};
  // Comes after validation, so bad values get their 400 even when the version is stale as well.
  // With the row at version 2, an expected version of 1 returns the conflict here, before any
  // settings are written.
  auto version = bump_version(db, kDomains, domain.code, expected_version);
  if (!version)
    return std::unexpected(version.error());
  // The version column is left out because bump_version has already raised it. The history row
  // below takes the same number, which must be new for the domain under the UNIQUE constraint.
  auto update = db.prepare(
      "UPDATE configuration_domains SET settings = ?2, schema_version = ?3, updated_at = ?4, "
      "updated_by_admin_id = ?5, updated_by_name = ?6 WHERE domain_code = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, domain.code).bind(2, merged.dump()).bind(3, domain.schema_version);
  update->bind(4, at_ms);
  if (changer.admin_id)
    update->bind(5, *changer.admin_id);
  else
    update->bind(5, nullptr);
  if (auto r = update->bind(6, changer.name).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  if (auto r = write_history(db, domain, *version, merged, changer, at_ms); !r)
    return std::unexpected(internal_failure(r.error()));
  return before;
}

}  // namespace quvo::server::configuration
