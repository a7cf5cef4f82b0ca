// Service types: the catalogue's independent list of service kinds, attached to games and to
// attribute nodes through the same pairs the workbench edits.
#include <array>
#include <map>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_records.h"
#include "catalogue/catalogue_rules.h"
#include "crypto.h"
#include "list_page.h"
#include "schema.h"

namespace quvo::server::catalogue {
namespace {

// Serves the admin operations on service types: list, create, update, status change and delete,
// with their links to games and attribute nodes. A write checks its input, opens a Transaction,
// changes the tables, records an audit entry and commits. Create, update and status change end in
// finish, which reads the row back so that the reply shows what was stored; delete records and
// commits by itself, as no row is left to read. type_json builds the JSON of a type for lists and
// for those replies. resolve_ids turns document ids from a body into row ids.
ApiError internal(const std::string& what) {
  return internal_failure("catalogue: " + what);
}

// type_from reads these columns by position, so a moved column needs the same change there. A
// query that uses the list must give service_types the alias s. The last column, s.version, is
// selected but not copied into TypeRow.
constexpr const char* kTypeColumns =
    "s.id, s.document_id, s.code, s.name, s.description, s.sort_order, s.status, s.version";

struct TypeRow {
  int64_t id = 0;
  std::string document_id;
  std::string code;
  std::string name;
  // Held in the column named description. An empty string stands for no text, and type_json turns
  // it into null.
  std::string intro;
  int64_t sort_order = 0;
  std::string status;
};

TypeRow type_from(const Statement& row) {
  return {row.int_at(0),  row.text_at(1), row.text_at(2), row.text_at(3),
          row.text_at(4), row.int_at(5),  row.text_at(6)};
}

// step is false both when no row matches and when the query fails, so error() is looked at before
// the 404 is made. Without that check a database failure would be reported as a deleted type.
ApiResult<TypeRow> find_type(Database& db, std::string_view document_id) {
  auto row = db.prepare(std::string("SELECT ") + kTypeColumns +
                        " FROM service_types s WHERE s.document_id = ?1");
  if (!row)
    return std::unexpected(internal(row.error()));
  row->bind(1, document_id);
  if (!row->step()) {
    if (!row->error().empty())
      return std::unexpected(internal(row->error()));
    return std::unexpected(
        make_error(404, "CATALOG_SERVICE_TYPE_NOT_FOUND", "服务类型不存在或已被删除"));
  }
  return type_from(*row);
}

// Expects a query that yields document id and name, in that order, with the type's row id as ?1.
// No match gives an empty array. The error check after the loop keeps a read that broke off midway
// from passing as a shorter list.
ApiResult<nlohmann::json> refs(Database& db, std::string_view sql, int64_t type_id) {
  auto rows = db.prepare(sql);
  if (!rows)
    return std::unexpected(internal(rows.error()));
  rows->bind(1, type_id);
  nlohmann::json out = nlohmann::json::array();
  while (rows->step())
    out.push_back({{"documentId", rows->text_at(0)}, {"name", rows->text_at(1)}});
  if (!rows->error().empty())
    return std::unexpected(internal(rows->error()));
  return out;
}

// COUNT(*) yields one row even when nothing matches, so a false step means a failed query here,
// unlike in find_type.
ApiResult<int64_t> package_count(Database& db, int64_t type_id) {
  auto count = db.prepare("SELECT COUNT(*) FROM package_service_types WHERE service_type_id = ?1");
  if (!count)
    return std::unexpected(internal(count.error()));
  count->bind(1, type_id);
  if (!count->step())
    return std::unexpected(internal(count->error()));
  return count->int_at(0);
}

// Runs three queries per type. Called inside a write's transaction, on the same connection, it
// sees the pairs just written, which finish relies on.
ApiResult<nlohmann::json> type_json(Database& db, const TypeRow& type) {
  auto games = refs(db,
                    "SELECT g.document_id, g.name FROM game_service_types gs JOIN games g ON g.id "
                    "= gs.game_id WHERE gs.service_type_id = ?1 ORDER BY g.sort_order, g.code",
                    type.id);
  if (!games)
    return std::unexpected(games.error());
  auto attributes =
      refs(db,
           "SELECT n.document_id, n.name FROM node_service_types ns JOIN attribute_nodes n ON n.id "
           "= ns.node_id WHERE ns.service_type_id = ?1 ORDER BY n.game_id, n.sort_order, n.id",
           type.id);
  if (!attributes)
    return std::unexpected(attributes.error());
  auto packages = package_count(db, type.id);
  if (!packages)
    return std::unexpected(packages.error());
  // The id lists are taken from the arrays already loaded, so they hold the same records in the
  // same order. Games with document ids a and b give two objects in games and [a, b] in gameIds.
  auto ids = [](const nlohmann::json& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : list)
      out.push_back(item["documentId"]);
    return out;
  };
  return nlohmann::json{
      {"documentId", type.document_id},
      {"code", type.code},
      {"name", type.name},
      {"intro", type.intro.empty() ? nlohmann::json(nullptr) : nlohmann::json(type.intro)},
      {"sortOrder", type.sort_order},
      {"status", type.status},
      {"games", *games},
      {"attributes", *attributes},
      {"gameIds", ids(*games)},
      {"attributeIds", ids(*attributes)},
      {"packageCount", *packages}};
}

struct TypeInput {
  std::string code;
  std::string name;
  // Absent and empty end up the same: both writers store value_or(""), so an update without intro
  // clears the text, unlike the two lists below.
  std::optional<std::string> intro;
  int64_t sort_order = 0;
  std::optional<std::vector<int64_t>> games;       // absent: attachments stay
  std::optional<std::vector<int64_t>> attributes;  // absent: attachments stay
};

ApiResult<TypeInput> read_type_input(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  TypeInput input;
  if (auto code = body.text("code", {.max_chars = 50})) {
    // Lower-casing comes before the check, so Vip-1 is taken as vip-1. The keyword search in
    // list_types and the code comparison in update_type count on codes being stored in lower case.
    input.code = to_lower(*code);
    if (!is_catalog_code(input.code))
      body.refuse("code", "服务编码需以小写字母开头，仅含小写字母、数字和短横线，共 2-50 位");
  }
  input.name = body.text("name", {.max_chars = 80}).value_or("");
  input.intro = body.text("intro", {.required = false, .max_chars = 1000});
  input.sort_order = body.integer("sortOrder", 0, kMaxSortOrder).value_or(0);
  // resolve_ids reports unknown ids through errors, but a query that could not be prepared through
  // failure. Both calls share this object, and it is tested before errors, so a server fault is
  // not shown as a field problem. The test also wants a non-empty code, so that an untouched
  // ApiError does not count as a failure.
  ApiError failure;
  input.games = resolve_ids(ctx.db, body, "gameIds", "SELECT id FROM games WHERE document_id = ?1",
                            "游戏", failure);
  input.attributes =
      resolve_ids(ctx.db, body, "attributeIds",
                  "SELECT id FROM attribute_nodes WHERE document_id = ?1", "属性", failure);
  if (failure.status == 500 && !failure.code.empty())
    return std::unexpected(failure);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  return input;
}

// Makes the table hold just these ids for the type: its old pairs go, then the new ones are
// inserted, and an empty list detaches everything. Table and column names cannot be bound, so
// callers must pass fixed names. It has to run in the caller's transaction, or a failure after the
// DELETE would leave the type without pairs.
ApiResult<void> replace_pairs(Database& db, const char* table, const char* column, int64_t type_id,
                              const std::vector<int64_t>& ids) {
  auto clear = db.prepare(std::string("DELETE FROM ") + table + " WHERE service_type_id = ?1");
  if (!clear)
    return std::unexpected(internal(clear.error()));
  if (auto r = clear->bind(1, type_id).run(); !r)
    return std::unexpected(internal(r.error()));
  // OR IGNORE skips a row that would break a uniqueness rule of the table, as an id given twice
  // could, instead of failing the whole write.
  auto insert = db.prepare(std::string("INSERT OR IGNORE INTO ") + table + "(" + column +
                           ", service_type_id) VALUES(?1, ?2)");
  if (!insert)
    return std::unexpected(internal(insert.error()));
  for (int64_t id : ids) {
    if (auto r = insert->bind(1, id).bind(2, type_id).run(); !r)
      return std::unexpected(internal(r.error()));
    // SQLite takes new bindings only after a statement that has run is reset.
    insert->reset();
  }
  return {};
}

// The node pairs are the ones the workbench saves with its tree: a change here moves the
// version of every tree it touches, so a workbench still holding the old tree is refused
// instead of writing the old pairs back.
ApiResult<void> bump_trees_of_changed_nodes(Database& db, int64_t type_id,
                                            const std::vector<int64_t>& nodes) {
  // Old minus new, joined with new minus old, gives the nodes whose link changes. With old 1, 2, 3
  // and new 2, 3, 4 that is 1 and 4, and the games of those two nodes move on by one version. Two
  // changed nodes in one game still add only 1, and equal sets change nothing. SQLite groups
  // EXCEPT and UNION from the left, so the second difference needs its own inner SELECT.
  auto bump = db.prepare(
      "WITH old(id) AS (SELECT node_id FROM node_service_types WHERE service_type_id = ?1), "
      "new(id) AS (SELECT value FROM json_each(?2)), "
      "changed(id) AS (SELECT id FROM old EXCEPT SELECT id FROM new UNION "
      "SELECT id FROM (SELECT id FROM new EXCEPT SELECT id FROM old)) "
      "UPDATE games SET attribute_config_version = attribute_config_version + 1 WHERE id IN "
      "(SELECT n.game_id FROM attribute_nodes n JOIN changed c ON c.id = n.id)");
  if (!bump)
    return std::unexpected(internal(bump.error()));
  // The node list travels as one JSON array, so the statement has two parameters whatever the
  // length. An empty vector becomes [], which makes each old pair a removed one.
  if (auto r = bump->bind(1, type_id).bind(2, nlohmann::json(nodes).dump()).run(); !r)
    return std::unexpected(internal(r.error()));
  return {};
}

ApiResult<void> write_attachments(Database& db, int64_t type_id, const TypeInput& input) {
  if (input.games) {
    if (auto r = replace_pairs(db, "game_service_types", "game_id", type_id, *input.games); !r)
      return r;
  }
  if (input.attributes) {
    // The bump must come before replace_pairs: it reads the old pairs from the table, and once
    // they are replaced old and new would be equal and no tree version would move.
    if (auto r = bump_trees_of_changed_nodes(db, type_id, *input.attributes); !r)
      return r;
    if (auto r = replace_pairs(db, "node_service_types", "node_id", type_id, *input.attributes); !r)
      return r;
  }
  return {};
}

// Leaves reason, before and after to the caller. create_type passes an empty TypeRow, which works
// because finish sets the target again from the stored row.
AuditEntry type_entry(const TypeRow& type, std::string action, std::string label) {
  AuditEntry entry;
  entry.module = kAuditModule;
  entry.action = std::move(action);
  entry.action_label = std::move(label);
  entry.target = {"CATALOG_SERVICE_TYPE", type.name, type.code, type.document_id};
  return entry;
}

// Reads the record back, records the entry and commits: the common tail of every write.
ApiResult<ApiReply> finish(RequestContext& ctx, Transaction& tx, int64_t id, AuditEntry entry,
                           int status) {
  auto row = ctx.db.prepare(std::string("SELECT ") + kTypeColumns +
                            " FROM service_types s WHERE s.id = ?1");
  if (!row)
    return std::unexpected(internal(row.error()));
  row->bind(1, id);
  if (!row->step())
    return std::unexpected(internal("service type vanished: " + row->error()));
  TypeRow type = type_from(*row);
  // Ends the read of this row before type_json and the commit use the connection; type already
  // holds the values.
  row->reset();
  auto json = type_json(ctx.db, type);
  if (!json)
    return std::unexpected(json.error());
  entry.target = {"CATALOG_SERVICE_TYPE", type.name, type.code, type.document_id};
  // Create and update leave after null and get the full JSON, while a status change keeps its own
  // short pair.
  if (entry.after.is_null())
    entry.after = *json;
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "writing a service type"); !r)
    return std::unexpected(r.error());
  return reply_with(std::move(*json), status);
}

ApiResult<ApiReply> list_types(RequestContext& ctx) {
  static constexpr SortKey kSorts[] = {{"sortOrder", "s.sort_order", "s.code"}};
  static const std::array<std::string, 2> kStatuses = {"ENABLED", "DISABLED"};
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto request = read_list_request(query, kSorts, "sortOrder");
  auto keyword = query.text("keyword", {.required = false, .max_chars = 100});
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  auto game = query.text("gameId", {.required = false, .max_chars = 64});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kTypeColumns, "FROM service_types s");
  if (keyword) {
    // Both columns are matched as plain substrings, so % and _ in the keyword have no special
    // meaning. SQLite's built-in lower() folds ASCII letters only.
    std::string lowered = to_lower(*keyword);
    list.where("(instr(lower(s.name), ?) > 0 OR instr(s.code, ?) > 0)", {lowered, lowered});
  }
  if (status)
    list.where("s.status = ?", {*status});
  if (game) {
    // The game's own attachments and those of any node of its tree.
    list.where(
        "(s.id IN (SELECT gs.service_type_id FROM game_service_types gs JOIN games g ON g.id = "
        "gs.game_id WHERE g.document_id = ?) OR s.id IN (SELECT ns.service_type_id FROM "
        "node_service_types ns JOIN attribute_nodes n ON n.id = ns.node_id JOIN games g ON g.id = "
        "n.game_id WHERE g.document_id = ?))",
        {*game, *game});
  }
  // The rows are collected first and their JSON is built once the page query is done, as type_json
  // runs further queries. The null returned by the callback is a filler: page->rows is replaced
  // below, in the same order.
  std::vector<TypeRow> types;
  auto page = list.run(ctx.db, *request, [&](const Statement& row) {
    types.push_back(type_from(row));
    return nlohmann::json();
  });
  if (!page)
    return std::unexpected(page.error());
  page->rows = nlohmann::json::array();
  for (const auto& type : types) {
    auto json = type_json(ctx.db, type);
    if (!json)
      return std::unexpected(json.error());
    page->rows.push_back(std::move(*json));
  }
  return list_reply(std::move(*page), *request);
}

ApiResult<ApiReply> create_type(RequestContext& ctx) {
  auto input = read_type_input(ctx);
  if (!input)
    return std::unexpected(input.error());
  Transaction tx(ctx.db);
  // Enabled at once, so that it can be attached and a game enabled with it.
  auto insert = ctx.db.prepare(
      "INSERT INTO service_types(document_id, code, name, description, status, sort_order, "
      "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, 'ENABLED', ?5, ?6, ?6)");
  if (!insert)
    return std::unexpected(internal(insert.error()));
  insert->bind(1, crypto::uuid_v4()).bind(2, input->code).bind(3, input->name);
  insert->bind(4, input->intro.value_or("")).bind(5, input->sort_order).bind(6, now_millis());
  // A unique violation is answered as a taken code with 409; other failures stay internal errors.
  if (auto r = insert->run(); !r) {
    if (insert->unique_violation())
      return std::unexpected(make_error(409, "CATALOG_SERVICE_TYPE_CODE_EXISTS", "服务编码已存在",
                                        {{"code", input->code}}));
    return std::unexpected(internal(r.error()));
  }
  // Read before write_attachments, whose own inserts would move last_insert_id on to a pair row.
  int64_t id = ctx.db.last_insert_id();
  if (auto r = write_attachments(ctx.db, id, *input); !r)
    return std::unexpected(r.error());
  return finish(ctx, tx, id, type_entry({}, "CATALOG_SERVICE_TYPE_CREATE", "新建服务类型"), 201);
}

ApiResult<ApiReply> update_type(RequestContext& ctx) {
  auto type = find_type(ctx.db, ctx.route.param("serviceTypeId"));
  if (!type)
    return std::unexpected(type.error());
  auto input = read_type_input(ctx);
  if (!input)
    return std::unexpected(input.error());
  // The code must be sent on update too and match the stored one after lower-casing: VIP is
  // accepted for vip. A different code is a field error, not silently dropped.
  if (input->code != type->code) {
    FieldErrors errors;
    errors.add({"code"}, "服务编码创建后不可修改");
    return std::unexpected(errors.to_error());
  }
  // Taken before the write, so the audit entry can set the old values beside those finish reads.
  auto before = type_json(ctx.db, *type);
  if (!before)
    return std::unexpected(before.error());
  Transaction tx(ctx.db);
  auto update = ctx.db.prepare(
      "UPDATE service_types SET name = ?2, description = ?3, sort_order = ?4, version = version "
      "+ 1, updated_at = ?5 WHERE id = ?1");
  if (!update)
    return std::unexpected(internal(update.error()));
  update->bind(1, type->id).bind(2, input->name).bind(3, input->intro.value_or(""));
  update->bind(4, input->sort_order).bind(5, now_millis());
  if (auto r = update->run(); !r)
    return std::unexpected(internal(r.error()));
  if (auto r = write_attachments(ctx.db, type->id, *input); !r)
    return std::unexpected(r.error());
  AuditEntry entry = type_entry(*type, "CATALOG_SERVICE_TYPE_UPDATE", "编辑服务类型");
  entry.before = *before;
  return finish(ctx, tx, type->id, std::move(entry), 200);
}

ApiResult<ApiReply> change_type_status(RequestContext& ctx) {
  auto type = find_type(ctx.db, ctx.route.param("serviceTypeId"));
  if (!type)
    return std::unexpected(type.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto status = read_status(body);
  auto reason = body.text("reason", {.max_chars = 1000});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  auto update = ctx.db.prepare(
      "UPDATE service_types SET status = ?2, version = version + 1, updated_at = ?3 WHERE id = "
      "?1");
  if (!update)
    return std::unexpected(internal(update.error()));
  if (auto r = update->bind(1, type->id).bind(2, *status).bind(3, now_millis()).run(); !r)
    return std::unexpected(internal(r.error()));
  AuditEntry entry = type_entry(*type, "CATALOG_SERVICE_TYPE_STATUS",
                                *status == "ENABLED" ? "启用服务类型" : "停用服务类型");
  entry.reason = *reason;
  // type still holds the status read before the UPDATE. Setting the status a type already has is
  // not refused: the version rises and an entry is recorded.
  entry.before = {{"status", type->status}};
  entry.after = {{"status", *status}};
  return finish(ctx, tx, type->id, std::move(entry), 200);
}

ApiResult<ApiReply> delete_type(RequestContext& ctx) {
  auto type = find_type(ctx.db, ctx.route.param("serviceTypeId"));
  if (!type)
    return std::unexpected(type.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto reason = body.reason("reason", 1000);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto counts = ctx.db.prepare(
      "SELECT (SELECT COUNT(*) FROM game_service_types WHERE service_type_id = ?1), "
      "(SELECT COUNT(*) FROM node_service_types WHERE service_type_id = ?1), "
      "(SELECT COUNT(*) FROM package_service_types WHERE service_type_id = ?1)");
  if (!counts)
    return std::unexpected(internal(counts.error()));
  counts->bind(1, type->id);
  if (!counts->step())
    return std::unexpected(internal(counts->error()));
  int64_t games = counts->int_at(0), attributes = counts->int_at(1), packages = counts->int_at(2);
  counts->reset();
  // One pair in any of the three tables blocks the delete. With 2 games, 0 attributes and 1
  // package the sum is 3, and the 409 carries each number so the client can tell what to detach.
  if (games + attributes + packages > 0) {
    return std::unexpected(make_error(
        409, "CATALOG_SERVICE_TYPE_IN_USE",
        "服务类型仍被 " + std::to_string(games) + " 个游戏、" + std::to_string(attributes) +
            " 项属性及 " + std::to_string(packages) + " 种套餐引用，请先解除绑定",
        {{"games", games}, {"attributes", attributes}, {"packages", packages}}));
  }
  Transaction tx(ctx.db);
  auto remove = ctx.db.prepare("DELETE FROM service_types WHERE id = ?1");
  if (!remove)
    return std::unexpected(internal(remove.error()));
  if (auto r = remove->bind(1, type->id).run(); !r)
    return std::unexpected(internal(r.error()));
  AuditEntry entry = type_entry(*type, "CATALOG_SERVICE_TYPE_DELETE", "删除服务类型");
  entry.reason = *reason;
  entry.before = {{"code", type->code}, {"name", type->name}, {"status", type->status}};
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "deleting a service type"); !r)
    return std::unexpected(r.error());
  return reply_with({{"documentId", type->document_id}, {"deleted", true}});
}

}  // namespace

// Document ids to row ids; each unknown one is refused at its index.
std::optional<std::vector<int64_t>> resolve_ids(Database& db, Reader& body, std::string_view member,
                                                std::string_view sql, std::string_view what,
                                                ApiError& failure) {
  // An absent list returns nullopt, read by write_attachments as no change, while an empty list
  // returns an empty vector, which detaches everything.
  auto ids = body.texts(member, 5000, {.max_chars = 64}, Presence::kOptional);
  if (!ids)
    return std::nullopt;
  auto find = db.prepare(sql);
  // This nullopt must not be taken for an absent list, so a caller checks failure before it uses
  // the result.
  if (!find) {
    failure = internal_failure("catalogue: " + find.error());
    return std::nullopt;
  }
  std::vector<int64_t> out;
  for (size_t i = 0; i < ids->size(); ++i) {
    find->bind(1, (*ids)[i]);
    // An unknown id is left out and noted with its index: [a, x, b] with x unknown returns two ids
    // and an error at index 1. The result is therefore usable only once errors has been found
    // empty.
    if (find->step())
      out.push_back(find->int_at(0));
    else
      body.errors().add({std::string(member), i}, std::string(what) + " " + (*ids)[i] + " 不存在");
    find->reset();
  }
  return out;
}

void register_service_type_routes(RouteRegistry& routes) {
  routes.add("admin_get_admin_esports_v1_service_types", {list_types});
  routes.add("admin_post_admin_esports_v1_service_types", {create_type});
  routes.add("admin_patch_admin_esports_v1_service_types_serviceTypeId", {update_type});
  routes.add("admin_post_admin_esports_v1_service_types_serviceTypeId_status",
             {change_type_status});
  routes.add("admin_delete_admin_esports_v1_service_types_serviceTypeId", {delete_type});
}

}  // namespace quvo::server::catalogue
