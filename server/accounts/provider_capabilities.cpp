// A provider's games, capabilities and attribute bindings, which the dispatch candidates read,
// and the replace that the capabilities dialog sends. The replace defines only the ACTIVE
// entries; entries in any other state stay as they are.
#include "accounts/provider_capabilities.h"

#include <set>
#include <tuple>

#include "accounts/accounts.h"
#include "accounts/accounts_routes.h"
#include "system/added_columns.h"
#include "versions.h"

namespace quvo::server::accounts {
namespace {

// Stores, replaces and reports which games, service types, packages and game attributes a provider
// can take orders for. A replace request is parsed by read_replace, its document ids are turned
// into row ids by resolve, and write_active_set then swaps the rows; replace_capabilities runs
// these database steps in one transaction and reads the provider's detail before and after for the
// audit entry. create_capability_schema has to run first, since it creates the tables or moves
// older ones to the present shape. The remaining functions serve other code: JSON fields for the
// provider detail, an SQL condition that matches providers to orders, and a grant for demo data.
constexpr VersionedTable kProviders{"service_providers", "document_id", kOrderVersionConflict,
                                    "SERVICE_PROVIDER_NOT_FOUND", "打手账号不存在"};
// Applies to each list on its own, so one request may carry up to 200 capabilities and 200
// bindings.
constexpr size_t kMaxEntries = 200;

// These lists repeat the values in the CHECK constraints below. A new value needs both places, and
// a database that already has the table keeps its old constraint, because CREATE TABLE IF NOT
// EXISTS does not alter it.
const std::vector<std::string> kScopes = {"SERVICE", "PACKAGE"};
const std::vector<std::string> kProficiencies = {"FAMILIAR", "PROFICIENT", "EXPERT"};
const std::vector<std::string> kActiveOnly = {"ACTIVE"};

// Every statement can run again on an existing database without effect. That also means a column
// added to a definition here does not reach a table that already exists. The CHECK on scope
// compares two truth values: a SERVICE row with a package gives 0 = 1 and is refused, as is a
// PACKAGE row without one. Nearly all rows hang on the provider by ON DELETE CASCADE, so they go
// when he does.
constexpr const char* kTables = R"sql(
-- The games a provider serves; a game that goes takes them with it.
CREATE TABLE IF NOT EXISTS service_provider_games (
  provider_id INTEGER NOT NULL REFERENCES service_providers(id) ON DELETE CASCADE,
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  position INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (provider_id, game_id));
CREATE INDEX IF NOT EXISTS service_provider_games_game ON service_provider_games(game_id);
-- A whole service type (SERVICE) or one package of it (PACKAGE); the type or the package
-- that goes takes its capabilities with it.
CREATE TABLE IF NOT EXISTS service_provider_capabilities (
  id INTEGER PRIMARY KEY,
  provider_id INTEGER NOT NULL REFERENCES service_providers(id) ON DELETE CASCADE,
  scope TEXT NOT NULL CHECK (scope IN ('SERVICE', 'PACKAGE')),
  service_type_id INTEGER NOT NULL REFERENCES service_types(id) ON DELETE CASCADE,
  package_id INTEGER REFERENCES packages(id) ON DELETE CASCADE,
  is_primary INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL CHECK (status IN ('ACTIVE', 'INACTIVE')),
  CHECK ((scope = 'PACKAGE') = (package_id IS NOT NULL)));
CREATE INDEX IF NOT EXISTS service_provider_capabilities_of
  ON service_provider_capabilities(provider_id, status, sort_order);
CREATE INDEX IF NOT EXISTS service_provider_capabilities_type
  ON service_provider_capabilities(service_type_id, status);
CREATE INDEX IF NOT EXISTS service_provider_capabilities_package
  ON service_provider_capabilities(package_id);
-- An attribute (every option of it), one option, or both; the node or option that goes
-- takes its bindings with it.
CREATE TABLE IF NOT EXISTS service_provider_attribute_bindings (
  id INTEGER PRIMARY KEY,
  provider_id INTEGER NOT NULL REFERENCES service_providers(id) ON DELETE CASCADE,
  node_id INTEGER REFERENCES attribute_nodes(id) ON DELETE CASCADE,
  option_id INTEGER REFERENCES attribute_options(id) ON DELETE CASCADE,
  proficiency TEXT NOT NULL CHECK (proficiency IN ('FAMILIAR', 'PROFICIENT', 'EXPERT')),
  is_primary INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL CHECK (status IN ('ACTIVE', 'INACTIVE')),
  CHECK (node_id IS NOT NULL OR option_id IS NOT NULL));
CREATE INDEX IF NOT EXISTS service_provider_attribute_bindings_of
  ON service_provider_attribute_bindings(provider_id, status, sort_order);
CREATE INDEX IF NOT EXISTS service_provider_attribute_bindings_node
  ON service_provider_attribute_bindings(node_id);
CREATE INDEX IF NOT EXISTS service_provider_attribute_bindings_option
  ON service_provider_attribute_bindings(option_id);
-- Images uploaded for one provider; only these may appear on his showcase.
CREATE TABLE IF NOT EXISTS service_provider_images (
  file_id INTEGER PRIMARY KEY REFERENCES stored_files(id) ON DELETE CASCADE,
  provider_id INTEGER NOT NULL REFERENCES service_providers(id) ON DELETE CASCADE);
CREATE INDEX IF NOT EXISTS service_provider_images_provider
  ON service_provider_images(provider_id);
CREATE TABLE IF NOT EXISTS service_provider_showcase_items (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  provider_id INTEGER NOT NULL REFERENCES service_providers(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  description TEXT,
  image_file_id TEXT NOT NULL,
  item_type TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('VISIBLE', 'HIDDEN')),
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS service_provider_showcase_items_of
  ON service_provider_showcase_items(provider_id, sort_order, id);
)sql";

// service_providers is not created here, so its extra column is added separately. The default of 0
// leaves existing providers without strict matching.
constexpr system::AddedColumn kColumns[] = {
    {"service_providers", "strict_attribute_match", "INTEGER NOT NULL DEFAULT 0"}};

// The first shape held one row per provider, game and service type: each becomes a game the
// provider serves and an ACTIVE capability for the whole type.
constexpr const char* kMigrateFirstShape = R"sql(
DROP INDEX IF EXISTS service_provider_capabilities_provider;
ALTER TABLE service_provider_capabilities RENAME TO service_provider_capabilities_first_shape;
)sql";
// Must run after kTables, which creates both targets. ROW_NUMBER starts at 1, so subtracting 1
// makes positions start at 0. Old rows (game 3, type 7), (3, 9) and (5, 7) become games 3 and 5 at
// positions 0 and 1, and types 7 and 9 at 0 and 1. DISTINCT folds the repeated game and type;
// which type belonged to which game is not kept.
constexpr const char* kCopyFirstShape = R"sql(
INSERT OR IGNORE INTO service_provider_games(provider_id, game_id, position)
  SELECT provider_id, game_id, ROW_NUMBER() OVER (PARTITION BY provider_id ORDER BY game_id) - 1
  FROM (SELECT DISTINCT provider_id, game_id FROM service_provider_capabilities_first_shape);
INSERT INTO service_provider_capabilities(provider_id, scope, service_type_id, is_primary,
                                          sort_order, status)
  SELECT provider_id, 'SERVICE', service_type_id, 0,
         ROW_NUMBER() OVER (PARTITION BY provider_id ORDER BY service_type_id) - 1, 'ACTIVE'
  FROM (SELECT DISTINCT provider_id, service_type_id
        FROM service_provider_capabilities_first_shape);
DROP TABLE service_provider_capabilities_first_shape;
)sql";

std::expected<bool, std::string> has_first_shape(Database& db) {
  auto info = db.prepare(
      "SELECT 1 FROM pragma_table_info('service_provider_capabilities') WHERE name = 'game_id'");
  if (!info)
    return std::unexpected(info.error());
  // step() is false both at the end of the rows and on an error, so the error text has to be
  // checked before false is believed.
  bool found = info->step();
  if (!info->error().empty())
    return std::unexpected(info->error());
  return found;
}

ApiError failure(const std::string& what) {
  return internal_failure(what);
}

// One row of one lookup: the row's integers, or nullopt when there is none.
ApiResult<std::optional<std::vector<int64_t>>> lookup(Database& db, std::string_view sql,
                                                      std::initializer_list<DbValue> values,
                                                      int columns) {
  auto row = db.prepare(sql);
  if (!row)
    return std::unexpected(failure(row.error()));
  // SQLite numbers its parameters from 1, so the first value fills ?1, the second ?2. Callers must
  // list the values in that order.
  int index = 1;
  for (const auto& value : values) {
    if (const auto* text = std::get_if<std::string>(&value))
      row->bind(index++, *text);
    else if (const auto* number = std::get_if<int64_t>(&value))
      row->bind(index++, *number);
    else
      row->bind(index++, nullptr);
  }
  // Tells a missing row from a failed read. Without the check a database fault would reach the
  // operator as a record that does not exist.
  if (!row->step()) {
    if (!row->error().empty())
      return std::unexpected(failure(row->error()));
    return std::optional<std::vector<int64_t>>();
  }
  // The caller's column count must match what its query selects; the values come back in SELECT
  // order.
  std::vector<int64_t> out;
  for (int c = 0; c < columns; ++c)
    out.push_back(row->int_at(c));
  return std::optional(std::move(out));
}

// A capability with its ids resolved to row ids. package_id is set exactly when the scope is
// PACKAGE, which read_replace checks and the table's CHECK enforces.
struct CapabilityInput {
  std::string scope;
  int64_t service_type_id = 0;
  std::optional<int64_t> package_id;
  bool primary = false;
  int64_t sort_order = 0;
};

// A binding with its ids resolved. At least one of the two ids is set; resolve refuses an entry
// that has neither.
struct BindingInput {
  std::optional<int64_t> node_id;
  std::optional<int64_t> option_id;
  std::string proficiency;
  bool primary = false;
  int64_t sort_order = 0;
};

// The request after its form has been checked but before any id has been looked up.
struct ReplaceBody {
  int64_t expected_version = 0;
  bool strict = false;
  // The ids as sent, resolved once the provider is known.
  struct Capability {
    std::string scope;
    std::string service_type;
    std::optional<std::string> package;
    bool primary = false;
    int64_t sort_order = 0;
  };
  struct Binding {
    std::optional<std::string> attribute;
    std::optional<std::string> option;
    std::string proficiency;
    bool primary = false;
    int64_t sort_order = 0;
  };
  std::vector<Capability> capabilities;
  std::vector<Binding> bindings;
};

constexpr int64_t kMaxSortOrder = 1'000'000;

// Checks only what the request itself can show, without the database. Problems from all entries
// are gathered before it returns, so the operator sees them together.
ApiResult<ReplaceBody> read_replace(const nlohmann::json& json) {
  FieldErrors errors;
  Reader body = Reader::body(json, errors);
  ReplaceBody out;
  auto expected = body.version("expectedProfileVersion");
  auto strict = body.boolean("strictGameAttributeMatch");
  auto capabilities = body.objects("capabilities", kMaxEntries);
  auto bindings = body.objects("attributeBindings", kMaxEntries);
  // A list that could not be read is walked as an empty one, which lets the checks of the other
  // list still run.
  for (auto& entry : capabilities.value_or(std::vector<Reader>{})) {
    auto scope = entry.enumeration("scope", kScopes);
    auto type = entry.text("serviceTypeId", {.required = true, .max_chars = 64});
    auto package = entry.text("packageId", {.required = false, .max_chars = 64});
    auto primary = entry.boolean("primary");
    auto sort = entry.integer("sortOrder", 0, kMaxSortOrder);
    // Only the ACTIVE set is replaced, so an entry in another state cannot be sent.
    entry.enumeration("status", kActiveOnly, Presence::kOptional);
    // The same rule as the table's CHECK on scope and package_id, applied here so that the refusal
    // can point at the packageId of one entry.
    if (scope == "PACKAGE" && !package)
      entry.refuse("packageId", "指定套餐的能力必须选择套餐");
    if (scope == "SERVICE" && package)
      entry.refuse("packageId", "整个服务类型的能力不能指定套餐");
    // The fallback values only keep the loop going. An entry with a recorded error never leaves
    // this function, because the result is dropped below.
    out.capabilities.push_back({scope.value_or(""), type.value_or(""), package,
                                primary.value_or(false), sort.value_or(0)});
  }
  for (auto& entry : bindings.value_or(std::vector<Reader>{})) {
    auto attribute = entry.text("attributeId", {.required = false, .max_chars = 64});
    auto option = entry.text("optionId", {.required = false, .max_chars = 64});
    auto proficiency = entry.enumeration("proficiency", kProficiencies);
    auto primary = entry.boolean("primary");
    auto sort = entry.integer("sortOrder", 0, kMaxSortOrder);
    entry.enumeration("status", kActiveOnly, Presence::kOptional);
    // An entry with neither attribute nor option still passes here and is refused in resolve.
    out.bindings.push_back(
        {attribute, option, proficiency.value_or(""), primary.value_or(false), sort.value_or(0)});
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Reached only when no error was recorded. The dereferences depend on the reader recording an
  // error for every required value it could not supply.
  out.expected_version = *expected;
  out.strict = *strict;
  return out;
}

// The entries in the order they were sent, ready to insert.
struct Resolved {
  std::vector<CapabilityInput> capabilities;
  std::vector<BindingInput> bindings;
};

// Every id must name a catalogue record the provider may hold: a package of the entry's
// service type, an attribute or option of one of his games, an option of the attribute.
ApiResult<Resolved> resolve(Database& db, int64_t provider_id, const ReplaceBody& body) {
  FieldErrors errors;
  std::string first;  // the message the operator reads first
  // Records a refusal without stopping, so one reply can name every bad entry. The text is copied
  // into first before it is moved away.
  auto refuse = [&](FieldPath path, std::string message) {
    if (first.empty())
      first = message;
    errors.add(std::move(path), std::move(message));
  };
  Resolved out;
  // Key of scope, service type and package, with 0 for no package. A whole-type entry for type 7
  // gives (SERVICE, 7, 0) and package 12 of that type gives (PACKAGE, 7, 12), so both may stand
  // together; a second (SERVICE, 7, 0) is refused.
  std::set<std::tuple<std::string, int64_t, int64_t>> seen_capabilities;
  for (size_t i = 0; i < body.capabilities.size(); ++i) {
    const auto& c = body.capabilities[i];
    auto type =
        lookup(db, "SELECT id FROM service_types WHERE document_id = ?1", {c.service_type}, 1);
    // Two levels of failure: an empty result is a database fault and ends the request, while an
    // empty optional inside it is an unknown id, which is refused before moving on to the next
    // entry.
    if (!type)
      return std::unexpected(type.error());
    if (!*type) {
      refuse({"capabilities", i, "serviceTypeId"}, "服务类型不存在或已删除");
      continue;
    }
    CapabilityInput input{c.scope, (**type)[0], std::nullopt, c.primary, c.sort_order};
    if (c.package) {
      // Fetches the package and whether it belongs to the service type in one row, so an unknown
      // package and a package of another type can get different messages.
      auto package = lookup(db,
                            "SELECT p.id, EXISTS (SELECT 1 FROM package_service_types t WHERE "
                            "t.package_id = p.id AND t.service_type_id = ?2) FROM packages p WHERE "
                            "p.document_id = ?1",
                            {*c.package, input.service_type_id}, 2);
      if (!package)
        return std::unexpected(package.error());
      if (!*package) {
        refuse({"capabilities", i, "packageId"}, "套餐不存在或已删除");
        continue;
      }
      if ((**package)[1] == 0) {
        refuse({"capabilities", i, "packageId"}, "套餐不属于所选服务类型");
        continue;
      }
      input.package_id = (**package)[0];
    }
    // Compares row ids after the lookup. emplace reports false when the key was already there.
    if (!seen_capabilities.emplace(c.scope, input.service_type_id, input.package_id.value_or(0))
             .second) {
      refuse({"capabilities", i}, "同一服务类型或套餐的能力只能配置一次");
      continue;
    }
    out.capabilities.push_back(input);
  }
  // Key of attribute and option, with 0 for an absent id. Attribute 4 as a whole is (4, 0) and its
  // option 9 is (4, 9), so the two do not count as duplicates.
  std::set<std::pair<int64_t, int64_t>> seen_bindings;
  for (size_t i = 0; i < body.bindings.size(); ++i) {
    const auto& b = body.bindings[i];
    if (!b.attribute && !b.option) {
      refuse({"attributeBindings", i}, "属性绑定项至少需要选择属性或选项");
      continue;
    }
    BindingInput input{std::nullopt, std::nullopt, b.proficiency, b.primary, b.sort_order};
    // The game must be one the provider serves.
    constexpr const char* kServed =
        "EXISTS (SELECT 1 FROM service_provider_games g WHERE g.provider_id = ?2 AND "
        "g.game_id = n.game_id)";
    if (b.attribute) {
      // kServed refers to the alias n and to ?2, so any query that includes it must call
      // attribute_nodes n and pass the provider id as the second value.
      auto node = lookup(db,
                         std::string("SELECT n.id, ") + kServed +
                             " FROM attribute_nodes n WHERE n.document_id = ?1",
                         {*b.attribute, provider_id}, 2);
      if (!node)
        return std::unexpected(node.error());
      if (!*node) {
        refuse({"attributeBindings", i, "attributeId"}, "游戏属性不存在或已删除");
        continue;
      }
      // Tested against the games stored for the provider; the replace does not change those, so a
      // game has to be his before its attributes can be bound.
      if ((**node)[1] == 0) {
        refuse({"attributeBindings", i, "attributeId"}, "该属性不属于打手服务的游戏");
        continue;
      }
      input.node_id = (**node)[0];
    }
    if (b.option) {
      // An option has no game of its own in this query; the joined attribute supplies it. The
      // three columns are the option, its attribute and whether the provider serves the game.
      auto option = lookup(db,
                           std::string("SELECT o.id, o.node_id, ") + kServed +
                               " FROM attribute_options o JOIN attribute_nodes n ON n.id = "
                               "o.node_id WHERE o.document_id = ?1",
                           {*b.option, provider_id}, 3);
      if (!option)
        return std::unexpected(option.error());
      if (!*option) {
        refuse({"attributeBindings", i, "optionId"}, "属性选项不存在或已删除");
        continue;
      }
      // When an attribute was sent too, it has already passed the game check, so an option that
      // matches it passes as well. The game check after this one therefore decides for options
      // sent alone.
      if (input.node_id && (**option)[1] != *input.node_id) {
        refuse({"attributeBindings", i, "optionId"}, "该选项不属于所选属性");
        continue;
      }
      if ((**option)[2] == 0) {
        refuse({"attributeBindings", i, "optionId"}, "该选项不属于打手服务的游戏");
        continue;
      }
      input.option_id = (**option)[0];
    }
    if (!seen_bindings.emplace(input.node_id.value_or(0), input.option_id.value_or(0)).second) {
      refuse({"attributeBindings", i}, "同一属性选项只能绑定一次");
      continue;
    }
    out.bindings.push_back(input);
  }
  // The general error keeps its list of refused fields but gets its own status, code and a message
  // that quotes the first refusal. No partial set is returned: one bad entry refuses the whole
  // replace.
  if (!errors.empty()) {
    ApiError error = errors.to_error();
    error.status = 422;
    error.code = "SERVICE_PROVIDER_CAPABILITY_INVALID";
    error.message = "服务能力配置有误：" + first;
    return std::unexpected(error);
  }
  return out;
}

// Deletes before it inserts, so it needs the caller's open transaction; otherwise a failure
// halfway would leave the provider with part of his entries or none. The provider's games are not
// touched.
ApiResult<void> write_active_set(Database& db, int64_t provider_id, const Resolved& set,
                                 bool strict) {
  for (const char* sql :
       {"DELETE FROM service_provider_capabilities WHERE provider_id = ?1 AND status = 'ACTIVE'",
        "DELETE FROM service_provider_attribute_bindings WHERE provider_id = ?1 AND "
        "status = 'ACTIVE'",
        "UPDATE service_providers SET strict_attribute_match = ?2 WHERE id = ?1"}) {
    auto step = db.prepare(sql);
    if (!step)
      return std::unexpected(failure(step.error()));
    step->bind(1, provider_id);
    // Only the UPDATE has a ?2. SQLite reports an error for binding a parameter that a statement
    // does not have.
    if (std::string_view(sql).starts_with("UPDATE"))
      step->bind(2, int64_t{strict ? 1 : 0});
    if (auto r = step->run(); !r)
      return std::unexpected(failure(r.error()));
  }
  // Prepared once and run for each entry, with a reset after every run so that the next one can
  // bind new values.
  auto capability = db.prepare(
      "INSERT INTO service_provider_capabilities(provider_id, scope, service_type_id, "
      "package_id, is_primary, sort_order, status) VALUES(?1, ?2, ?3, ?4, ?5, ?6, 'ACTIVE')");
  if (!capability)
    return std::unexpected(failure(capability.error()));
  for (const auto& c : set.capabilities) {
    capability->bind(1, provider_id).bind(2, c.scope).bind(3, c.service_type_id);
    // NULL is bound outright for a whole service type, so the value never depends on what the
    // previous entry left in the statement. The CHECK on the table requires NULL for scope
    // SERVICE.
    if (c.package_id)
      capability->bind(4, *c.package_id);
    else
      capability->bind(4, nullptr);
    capability->bind(5, int64_t{c.primary ? 1 : 0}).bind(6, c.sort_order);
    if (auto r = capability->run(); !r)
      return std::unexpected(failure(r.error()));
    capability->reset();
  }
  auto binding = db.prepare(
      "INSERT INTO service_provider_attribute_bindings(provider_id, node_id, option_id, "
      "proficiency, is_primary, sort_order, status) VALUES(?1, ?2, ?3, ?4, ?5, ?6, 'ACTIVE')");
  if (!binding)
    return std::unexpected(failure(binding.error()));
  // Both ids may be set, or either one; resolve has already refused entries with neither, which
  // the table would reject.
  for (const auto& b : set.bindings) {
    binding->bind(1, provider_id);
    if (b.node_id)
      binding->bind(2, *b.node_id);
    else
      binding->bind(2, nullptr);
    if (b.option_id)
      binding->bind(3, *b.option_id);
    else
      binding->bind(3, nullptr);
    binding->bind(4, b.proficiency).bind(5, int64_t{b.primary ? 1 : 0}).bind(6, b.sort_order);
    if (auto r = binding->run(); !r)
      return std::unexpected(failure(r.error()));
    binding->reset();
  }
  return {};
}

// Cuts the detail down to the fields this replace can change, so the audit entry does not repeat
// the rest of the provider's profile.
nlohmann::json capability_summary(const nlohmann::json& detail) {
  return {{"capabilities", detail["capabilities"]},
          {"attributeBindings", detail["attributeBindings"]},
          {"strictGameAttributeMatch", detail["strictGameAttributeMatch"]}};
}

// The body is parsed before the transaction begins, so malformed input never opens one. Every
// early return after that leaves the transaction without its commit, so a refusal must not leave
// half a replace behind.
ApiResult<ApiReply> replace_capabilities(RequestContext& ctx, ModuleServices&) {
  auto body = read_replace(ctx.json);
  if (!body)
    return std::unexpected(body.error());
  std::string document_id(ctx.route.param("service_providerId"));
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  auto found = ctx.db.prepare(
      "SELECT id, provider_no, display_name FROM service_providers WHERE document_id = ?1");
  if (!found)
    return std::unexpected(failure(found.error()));
  if (!found->bind(1, document_id).step()) {
    if (!found->error().empty())
      return std::unexpected(failure(found->error()));
    return std::unexpected(make_error(404, "SERVICE_PROVIDER_NOT_FOUND", "打手账号不存在"));
  }
  // The columns are copied out before the reset, because the row is gone after it.
  int64_t provider_id = found->int_at(0);
  std::string provider_no = found->text_at(1), display_name = found->text_at(2);
  found->reset();
  // Has to be read before the version bump and the writes, or the audit entry would show the new
  // state on both sides.
  auto before = provider_detail_of(ctx.db, document_id);
  if (!before)
    return std::unexpected(before.error());
  // Comes before resolve, so a request made from an outdated view is told about the conflict and
  // not about entries that may have changed meanwhile. If resolve then refuses, the bump stays
  // uncommitted with everything else.
  if (auto r = bump_version(ctx.db, kProviders, document_id, body->expected_version); !r)
    return std::unexpected(r.error());
  auto set = resolve(ctx.db, provider_id, *body);
  if (!set)
    return std::unexpected(set.error());
  if (auto r = write_active_set(ctx.db, provider_id, *set, body->strict); !r)
    return std::unexpected(r.error());
  // Read on the same connection inside the open transaction, so it already shows the new rows. It
  // serves both the audit entry and the reply.
  auto after = provider_detail_of(ctx.db, document_id);
  if (!after)
    return std::unexpected(after.error());
  AuditEntry entry{.module = "SERVICE_PROVIDER",
                   .action = "SERVICE_PROVIDER_CAPABILITIES_REPLACE",
                   .action_label = "设置打手接单能力",
                   .target = {"SERVICE_PROVIDER", display_name, provider_no, document_id},
                   .reason = "",
                   .before = capability_summary(*before),
                   .after = capability_summary(*after)};
  // The detail is moved only now, after its summary has been copied into the audit entry.
  return committed(ctx, tx, entry, std::move(*after));
}

// Turns SQLite's 0 or 1 into a JSON boolean; any other number counts as false.
nlohmann::json flag(const Statement& row, int column) {
  return row.int_at(column) == 1;
}

}  // namespace

// Brings a database to the present shape and can run again on one that already has it. An old
// table goes through four steps whose order is fixed: rename, create the new tables, copy, drop.
std::expected<void, std::string> create_capability_schema(Database& db) {
  if (auto r = system::add_missing_columns(db, kColumns); !r)
    return r;
  // Must be asked before anything is created, because the test looks at the table under its
  // present name.
  auto first_shape = has_first_shape(db);
  if (!first_shape)
    return std::unexpected(first_shape.error());
  // One step: a folder is either still in its first shape or fully moved.
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(tx.error());
  // The rename has to come before kTables. Otherwise CREATE TABLE IF NOT EXISTS would find the old
  // table under that name and keep it, and the index on its status column would fail.
  if (*first_shape) {
    if (auto r = db.exec(kMigrateFirstShape); !r)
      return r;
  }
  if (auto r = db.exec(kTables); !r)
    return r;
  if (*first_shape) {
    if (auto r = db.exec(kCopyFirstShape); !r)
      return r;
  }
  return tx.commit();
}

// Collects everything into local values and writes to detail only at the end, so a failed read
// leaves detail as it was.
ApiResult<void> add_capability_fields(Database& db, int64_t provider_id, nlohmann::json& detail) {
  // Position decides the order; the catalogue's own order and then the id settle ties, so the list
  // does not shift between reads.
  auto games = db.prepare(
      "SELECT g.document_id, g.name FROM service_provider_games pg JOIN games g ON g.id = "
      "pg.game_id WHERE pg.provider_id = ?1 ORDER BY pg.position, g.sort_order, g.id");
  // The comparison with ACTIVE gives 0 for active rows and 1 for others, which puts the active
  // ones first. Packages need a LEFT JOIN, because a whole-type capability has none and an inner
  // join would drop it.
  auto capabilities = db.prepare(
      "SELECT c.scope, t.document_id, p.document_id, c.is_primary, c.sort_order, c.status FROM "
      "service_provider_capabilities c JOIN service_types t ON t.id = c.service_type_id LEFT "
      "JOIN packages p ON p.id = c.package_id WHERE c.provider_id = ?1 ORDER BY c.status <> "
      "'ACTIVE', c.sort_order, c.id");
  auto bindings = db.prepare(
      "SELECT n.document_id, o.document_id, b.proficiency, b.is_primary, b.sort_order, b.status "
      "FROM service_provider_attribute_bindings b LEFT JOIN attribute_nodes n ON n.id = "
      "b.node_id LEFT JOIN attribute_options o ON o.id = b.option_id WHERE b.provider_id = ?1 "
      "ORDER BY b.status <> 'ACTIVE', b.sort_order, b.id");
  auto strict = db.prepare("SELECT strict_attribute_match FROM service_providers WHERE id = ?1");
  if (!games || !capabilities || !bindings || !strict)
    return std::unexpected(failure("preparing the capability fields"));
  // Both arrays are filled from the same rows, so they list the games in the same order.
  nlohmann::json domains = nlohmann::json::array(), ids = nlohmann::json::array();
  games->bind(1, provider_id);
  while (games->step()) {
    domains.push_back({{"gameId", games->text_at(0)}, {"gameName", games->text_at(1)}});
    ids.push_back(games->text_at(0));
  }
  nlohmann::json capability_list = nlohmann::json::array();
  capabilities->bind(1, provider_id);
  while (capabilities->step()) {
    const Statement& row = *capabilities;
    // packageId is present in every entry and is null for a whole service type, unlike the binding
    // ids below, which are left out when absent.
    capability_list.push_back(
        {{"scope", row.text_at(0)},
         {"serviceTypeId", row.text_at(1)},
         {"packageId", row.is_null(2) ? nlohmann::json(nullptr) : nlohmann::json(row.text_at(2))},
         {"primary", flag(row, 3)},
         {"sortOrder", row.int_at(4)},
         {"status", row.text_at(5)}});
  }
  nlohmann::json binding_list = nlohmann::json::array();
  bindings->bind(1, provider_id);
  while (bindings->step()) {
    const Statement& row = *bindings;
    // No option means every option of the attribute, so absent ids stay absent.
    nlohmann::json entry = {{"proficiency", row.text_at(2)},
                            {"primary", flag(row, 3)},
                            {"sortOrder", row.int_at(4)},
                            {"status", row.text_at(5)}};
    if (!row.is_null(0))
      entry["attributeId"] = row.text_at(0);
    if (!row.is_null(1))
      entry["optionId"] = row.text_at(1);
    binding_list.push_back(std::move(entry));
  }
  // Without a provider row, step() is false and the flag reads as false. A failed read looks the
  // same here and is caught by the loop that follows.
  bool strict_match = strict->bind(1, provider_id).step() && strict->int_at(0) == 1;
  // The loops above end on an error just as they do after the last row, so a shortened list can
  // only be told from a complete one here.
  for (const Statement* read : {&*games, &*capabilities, &*bindings, &*strict}) {
    if (!read->error().empty())
      return std::unexpected(failure(read->error()));
  }
  detail["gameDomains"] = std::move(domains);
  detail["gameIds"] = std::move(ids);
  detail["capabilities"] = std::move(capability_list);
  detail["attributeBindings"] = std::move(binding_list);
  detail["strictGameAttributeMatch"] = strict_match;
  return {};
}

// Returns SQL text for use in a larger WHERE clause. Both arguments are pasted in as table names
// or aliases, so they must be names fixed in code, and neither may be sg or sc, which the
// subqueries use. An order for package 12 of type 7 matches an active SERVICE capability for 7 or
// an active PACKAGE capability for 12. If the order has no package, the second comparison is NULL
// and only the whole type can match. Attribute bindings play no part in this condition.
std::string serves_order_condition(std::string_view provider, std::string_view order) {
  std::string p(provider), o(order);
  return "EXISTS (SELECT 1 FROM service_provider_games sg WHERE sg.provider_id = " + p +
         ".id AND sg.game_id = " + o +
         ".game_id) AND EXISTS (SELECT 1 FROM service_provider_capabilities sc WHERE "
         "sc.provider_id = " +
         p +
         ".id AND sc.status = 'ACTIVE' AND ((sc.scope = 'SERVICE' AND sc.service_type_id = " + o +
         ".service_type_id) OR (sc.scope = 'PACKAGE' AND sc.package_id = " + o + ".package_id)))";
}

DemoStep grant_service(Database& db, int64_t provider_id, int64_t game_id,
                       int64_t service_type_id) {
  // The position is the number of games the provider already has: 0 for the first, 2 when he has
  // two. The primary key on provider and game makes a repeated grant a no-op.
  auto game = db.prepare(
      "INSERT OR IGNORE INTO service_provider_games(provider_id, game_id, position) VALUES(?1, "
      "?2, (SELECT COUNT(*) FROM service_provider_games WHERE provider_id = ?1))");
  if (!game)
    return std::unexpected(game.error());
  if (auto r = game->bind(1, provider_id).bind(2, game_id).run(); !r)
    return r;
  // No unique key prevents a second equal capability, so NOT EXISTS does it. It looks at ACTIVE
  // rows only, so an inactive one for the same type does not stop the grant, while the sort order
  // counts rows in either state.
  auto capability = db.prepare(
      "INSERT INTO service_provider_capabilities(provider_id, scope, service_type_id, "
      "is_primary, sort_order, status) SELECT ?1, 'SERVICE', ?2, 0, (SELECT COUNT(*) FROM "
      "service_provider_capabilities WHERE provider_id = ?1), 'ACTIVE' WHERE NOT EXISTS (SELECT "
      "1 FROM service_provider_capabilities WHERE provider_id = ?1 AND scope = 'SERVICE' AND "
      "service_type_id = ?2 AND status = 'ACTIVE')");
  if (!capability)
    return std::unexpected(capability.error());
  return capability->bind(1, provider_id).bind(2, service_type_id).run();
}

void register_capability_routes(RouteRegistry& routes, ModuleServices& services) {
  // Static, so the entries outlive this call whatever add_routes keeps of them. The long name is
  // the operation id that ties the handler to its route, and its service_providerId part is the
  // parameter the handler reads.
  static constexpr AccountsRoute kRoutes[] = {
      {"admin_put_admin_esports_v1_service_providers_service_providerId_capabilities",
       replace_capabilities, true},
  };
  add_routes(routes, services, kRoutes);
}

}  // namespace quvo::server::accounts
