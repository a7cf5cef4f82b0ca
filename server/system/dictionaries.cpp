/*
 * Serves the dictionaries and their items: listing, reading, creating, editing, reordering, and
 * the columns this needs. A write handler reads the whole body into one FieldErrors and stops
 * there if something was refused, so the optionals it uses afterwards are filled. It then works in
 * a transaction: change the rows, read the result back, record the audit entry, commit last. An
 * earlier return leaves without a commit. Definition edits, new items and reorders are checked
 * against the dictionary's version, while an item's edit or status change goes by the item's own.
 */
#include "system/dictionaries.h"

#include <map>
#include <set>

#include "audit.h"
#include "json_input.h"
#include "list_page.h"
#include "request_reader.h"
#include "schema.h"
#include "system/added_columns.h"
#include "system/dictionary_rules.h"
#include "system/error_catalogue.h"
#include "versions.h"

namespace quvo::server::system {
namespace {

using Ordered = nlohmann::ordered_json;

// The order matters: read_audiences stores a choice in this order, whatever order the request
// used.
constexpr std::string_view kAudiences[] = {"PUBLIC", "OWNER", "SERVICE_PROVIDER", "ADMIN"};

// Names the table, its key column and the errors for bump_version. Dictionaries are found by code.
constexpr VersionedTable kDictionaries{"dictionaries", "code", kDictionaryVersionConflict,
                                       "DICTIONARY_NOT_FOUND", "字典不存在"};
// Items are versioned by rowid, because their own key is the pair of code and value and this
// structure names one key column.
constexpr VersionedTable kItems{"dictionary_items", "rowid", kDictionaryVersionConflict,
                                "DICTIONARY_ITEM_NOT_FOUND", "字典项不存在"};

ApiError failure(const std::string& what) {
  return internal_failure("dictionaries: " + what);
}

// The reply as text, so extra data keeps the member order it was saved in.
ApiReply ordered_reply(const Ordered& data) {
  ApiReply reply;
  // Text that is not valid UTF-8 is replaced while dumping; the default handler would throw and
  // lose the whole reply.
  reply.raw_data = std::make_shared<const std::string>(
      data.dump(-1, ' ', false, Ordered::error_handler_t::replace));
  return reply;
}

// Text that cannot be parsed becomes an empty object. A caller that needs another type has to
// check for it, as definition_row does for the audiences.
Ordered parse_stored(const std::string& text) {
  auto parsed = parse_ordered_json_input(text);
  return parsed ? std::move(*parsed) : Ordered::object();
}

// Items come sorted by sort_order and then by value, so equal sort values still give a stable
// order. A code without items gives an empty array, not an error.
ApiResult<Ordered> load_items(Database& db, const std::string& code) {
  auto list = db.prepare(
      "SELECT value, label, description, color, extra, sort_order, status, version "
      "FROM dictionary_items WHERE code = ?1 ORDER BY sort_order, value");
  if (!list)
    return std::unexpected(failure(list.error()));
  list->bind(1, code);
  Ordered items = Ordered::array();
  while (list->step()) {
    items.push_back({{"value", list->text_at(0)},
                     {"label", list->text_at(1)},
                     {"description", list->is_null(2) ? Ordered() : Ordered(list->text_at(2))},
                     {"color", list->is_null(3) ? Ordered() : Ordered(list->text_at(3))},
                     {"extra", parse_stored(list->text_at(4))},
                     {"sortOrder", list->int_at(5)},
                     {"status", list->text_at(6)},
                     {"version", list->int_at(7)}});
  }
  // The loop ends in the same way after the last row and after a failed read. Without this check a
  // failure would pass as a shorter list.
  if (!list->error().empty())
    return std::unexpected(failure(list->error()));
  return items;
}

// definition_row reads these by position, and they need the dictionaries table under the alias d.
// The item count is a subquery, so the list gets it without loading items.
constexpr const char* kDefinitionColumns =
    "d.code, d.name, d.description, d.audiences, d.status, d.sort_order, d.source, d.version, "
    "d.updated_at, (SELECT COUNT(*) FROM dictionary_items i WHERE i.code = d.code)";

Ordered definition_row(const Statement& row) {
  Ordered audiences = parse_stored(row.text_at(3));
  // Stored text that is broken or of another type is shown as no audiences, so clients can rely on
  // getting an array.
  if (!audiences.is_array())
    audiences = Ordered::array();
  // Dictionaries created through this API are stored as CUSTOM and can be edited; one with another
  // source is locked, which editable_definition enforces.
  bool mutable_ = row.text_at(6) == "CUSTOM";
  return {{"code", row.text_at(0)},
          {"name", row.text_at(1)},
          {"description", row.is_null(2) ? Ordered() : Ordered(row.text_at(2))},
          {"audiences", std::move(audiences)},
          {"status", row.text_at(4)},
          {"sortOrder", row.int_at(5)},
          {"source", row.text_at(6)},
          {"mutable", mutable_},
          {"version", row.int_at(7)},
          {"updatedAt", row.is_null(8) ? Ordered() : Ordered(iso_time(row.int_at(8)))},
          {"itemCount", row.int_at(9)}};
}

ApiResult<Ordered> load_definition(Database& db, const std::string& code) {
  auto find = db.prepare(std::string("SELECT ") + kDefinitionColumns +
                         " FROM dictionaries d WHERE d.code = ?1");
  if (!find)
    return std::unexpected(failure(find.error()));
  find->bind(1, code);
  // No row can mean that the code is unknown or that the read failed, so the error is checked
  // before answering "not found".
  if (!find->step()) {
    if (!find->error().empty())
      return std::unexpected(failure(find->error()));
    return std::unexpected(
        catalogue_error("dictionary.not.found", {{"codes", nlohmann::json::array({code})}}));
  }
  Ordered definition = definition_row(*find);
  // The row has been copied into `definition`, so the statement can be released before the items
  // are queried.
  find->reset();
  auto items = load_items(db, code);
  if (!items)
    return std::unexpected(items.error());
  definition["items"] = std::move(*items);
  return definition;
}

// The definition an edit is about, refused when code-locked.
ApiResult<Ordered> editable_definition(Database& db, const std::string& code) {
  // The write handlers call this inside their transaction, so the definition that was checked is
  // the one they go on to change.
  auto definition = load_definition(db, code);
  if (!definition)
    return definition;
  if (!(*definition)["mutable"].get<bool>()) {
    return std::unexpected(catalogue_error("dictionary.locked", {{"code", code}}));
  }
  return definition;
}

// Pairs an item's JSON with its rowid. The rowid serves the UPDATE statements and the version bump
// and is not part of the JSON.
struct ItemRow {
  int64_t rowid = 0;
  Ordered json;
};

// Finds the rowid first and then picks the item out of the full list, so a single item has the
// same JSON form as one inside its dictionary.
ApiResult<ItemRow> load_item(Database& db, const std::string& code, const std::string& value) {
  auto find = db.prepare("SELECT rowid FROM dictionary_items WHERE code = ?1 AND value = ?2");
  if (!find)
    return std::unexpected(failure(find.error()));
  find->bind(1, code).bind(2, value);
  if (!find->step()) {
    if (!find->error().empty())
      return std::unexpected(failure(find->error()));
    return std::unexpected(catalogue_error("dictionary.item.not.found"));
  }
  // The JSON starts as null and is filled from the loop below, where the value is unique within
  // its code.
  ItemRow row{find->int_at(0), nullptr};
  find->reset();
  auto items = load_items(db, code);
  if (!items)
    return std::unexpected(items.error());
  for (auto& item : *items) {
    if (item["value"] == value)
      row.json = item;
  }
  return row;
}

// Reads a text member that may be absent, checking its type.
std::optional<std::string> optional_text(const nlohmann::json& body, const char* name,
                                         FieldErrors& errors) {
  // Absent and null both read as an empty text with no error. Only a value of the wrong type gives
  // nullopt, and that has already been recorded, so callers need not add another message.
  if (!body.is_object() || !body.contains(name) || body[name].is_null())
    return std::string();
  if (!body[name].is_string()) {
    errors.add({name}, "必须是文本");
    return std::nullopt;
  }
  return body[name].get<std::string>();
}

// Moves a checked value into `out`, or records its message under the field's name. Either `out` is
// filled or there is an error, which is what lets handlers dereference it after errors.result().
template <typename T>
void keep(std::expected<T, std::string> checked, const char* name, FieldErrors& errors,
          std::optional<T>& out) {
  if (checked)
    out = std::move(*checked);
  else
    errors.add({name}, checked.error());
}

// The message is passed in because dictionaries and items word it differently. An empty result is
// valid and is later stored as NULL.
std::optional<std::string> read_description(const nlohmann::json& body, const char* message,
                                            FieldErrors& errors) {
  auto text = optional_text(body, "description", errors);
  if (!text)
    return std::nullopt;
  std::string trimmed = trim(*text);
  // Measured after trimming and in UTF-16 units, so a character outside the basic plane, such as
  // most emoji, counts as two.
  if (utf16_length(trimmed) > 1000) {
    errors.add({"description"}, message);
    return std::nullopt;
  }
  return trimmed;
}

// A reason is required although it is read as optional text: an absent one has length 0 and fails
// the lower bound of 5. Trimming comes first, so "  abcd  " counts as 4 and is refused.
std::optional<std::string> read_reason(const nlohmann::json& body, FieldErrors& errors) {
  auto text = optional_text(body, "reason", errors);
  if (!text)
    return std::nullopt;
  std::string trimmed = trim(*text);
  size_t length = utf16_length(trimmed);
  if (length < 5 || length > 3000) {
    errors.add({"reason"}, std::string(kReasonMessage));
    return std::nullopt;
  }
  return trimmed;
}

std::optional<nlohmann::json> read_audiences(const nlohmann::json& body, FieldErrors& errors) {
  const char* bad = "请至少选择一个可见调用面";
  if (!body.contains("audiences") || !body["audiences"].is_array() || body["audiences"].empty()) {
    errors.add({"audiences"}, bad);
    return std::nullopt;
  }
  std::set<std::string> chosen;
  for (const auto& value : body["audiences"]) {
    bool known = false;
    // The type test comes first in the condition, because get<std::string>() throws on a number or
    // an object.
    for (auto audience : kAudiences)
      known |= value.is_string() && value.get<std::string>() == audience;
    if (!known) {
      errors.add({"audiences"}, "可见调用面取值无效");
      return std::nullopt;
    }
    chosen.insert(value.get<std::string>());
  }
  // Stored in their fixed order, each once.
  nlohmann::json ordered = nlohmann::json::array();
  // For example, ["ADMIN", "PUBLIC", "ADMIN"] is stored as ["PUBLIC", "ADMIN"], so the same choice
  // gives the same text however it was sent.
  for (auto audience : kAudiences) {
    if (chosen.contains(std::string(audience)))
      ordered.push_back(audience);
  }
  return ordered;
}

std::optional<int64_t> read_sort_order(const nlohmann::json& body, FieldErrors& errors) {
  std::optional<int64_t> out;
  // A missing sort order is handed on as JSON null, which leaves the decision about it to
  // check_sort_order.
  keep(check_sort_order(body.is_object() && body.contains("sortOrder") ? body["sortOrder"]
                                                                       : nlohmann::json()),
       "sortOrder", errors, out);
  return out;
}

// Extra data is read from the request text again, so its member order is the one typed.
std::optional<std::string> read_extra(RequestContext& ctx, FieldErrors& errors) {
  if (!ctx.json.is_object() || !ctx.json.contains("extra") || ctx.json["extra"].is_null())
    return std::string("{}");
  // ctx.json has already lost the typed order, since plain nlohmann::json keeps its members sorted
  // by name.
  auto ordered = parse_ordered_json_input(ctx.body);
  if (!ordered || !ordered->is_object()) {
    errors.add({"extra"}, "扩展数据不是有效的 JSON 格式");
    return std::nullopt;
  }
  // The result is the text to store, so the handlers bind it without dumping it again.
  auto checked = check_dictionary_extra((*ordered)["extra"]);
  if (!checked) {
    errors.add({"extra"}, checked.error());
    return std::nullopt;
  }
  return *checked;
}

std::optional<std::string> read_item_color(const nlohmann::json& body, FieldErrors& errors) {
  auto text = optional_text(body, "color", errors);
  if (!text)
    return std::nullopt;
  auto checked = check_color(*text);
  if (!checked) {
    errors.add({"color"}, checked.error());
    return std::nullopt;
  }
  // Two kinds of nothing are kept apart here: nullopt means the color was refused, while an empty
  // text means that none was given.
  return checked->value_or("");
}

// Lets an empty text be stored as NULL, which load_items and definition_row then show as JSON
// null.
std::optional<std::string> none_if_empty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional(text);
}

// Reads ctx.actor without a check, so it may be called only for requests that have a signed-in
// actor.
AuditContext audit_of(RequestContext& ctx) {
  return audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
}

// Takes the caller's open transaction, so a change and its audit entry are kept or dropped
// together. Callers return on a failure here and do not reach their commit.
ApiResult<void> audit(RequestContext& ctx, Transaction& tx, const char* action, const char* label,
                      const std::string& code, const std::string& target_label,
                      const std::string& reason, nlohmann::json before, nlohmann::json after) {
  // Changes to items are also filed under their dictionary: the type and business number stay the
  // dictionary's, so filtering the trail by code finds both.
  AuditEntry entry{.module = "DICTIONARY",
                   .action = action,
                   .action_label = label,
                   .target = {.type = "DICTIONARY",
                              .label = target_label,
                              .business_no = code,
                              .document_id = code},
                   .reason = reason,
                   .before = std::move(before),
                   .after = std::move(after)};
  return record_audit(audit_of(ctx), tx, entry);
}

// Goes through text because the two JSON types store their members differently. Member order is
// lost, which is acceptable for list rows and audit summaries. Parsing runs with exceptions turned
// off.
nlohmann::json plain(const Ordered& value) {
  return nlohmann::json::parse(value.dump(-1, ' ', false, Ordered::error_handler_t::replace),
                               nullptr, false);
}

ApiResult<int64_t> read_version(const nlohmann::json& body, FieldErrors& errors) {
  // The reader's own messages go to a separate object, so a bad version shows up once, with the
  // wording below.
  FieldErrors local;
  Reader reader = Reader::body(body, local);
  auto version = reader.version("expectedVersion");
  if (!version) {
    errors.add({"expectedVersion"}, "必须是正整数");
    // The 0 is a placeholder. The error has been recorded, so the caller stops at errors.result()
    // before it uses the number.
    return 0;
  }
  return *version;
}

ApiResult<ApiReply> list_dictionaries(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  // The code is the second key of both sorts, so dictionaries with equal sort orders keep their
  // places from page to page.
  static constexpr SortKey kSorts[] = {{"sortOrder", "d.sort_order", "d.code"},
                                       {"code", "d.code", "d.code"}};
  auto request = read_list_request(query, kSorts, "sortOrder:asc");
  auto keyword = query.text("keyword", {.required = false, .max_chars = 100});
  static const std::vector<std::string> kSources = {"SYSTEM", "CUSTOM"};
  static const std::vector<std::string> kStatuses = {"ENABLED", "DISABLED"};
  auto source = query.enumeration("source", kSources, Presence::kOptional);
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kDefinitionColumns, "FROM dictionaries d");
  if (keyword) {
    std::string pattern = "%" + to_lower(*keyword) + "%";
    list.where("(lower(d.code) LIKE ? ESCAPE '\\' OR lower(d.name) LIKE ? ESCAPE '\\')",
               {pattern, pattern});
  }
  if (source)
    list.where("d.source = ?", {*source});
  if (status)
    list.where("d.status = ?", {*status});
  // Rows carry the definition and its item count but not the items; those come with
  // get_dictionary.
  auto page =
      list.run(ctx.db, *request, [](const Statement& row) { return plain(definition_row(row)); });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

ApiResult<ApiReply> get_dictionary(RequestContext& ctx) {
  auto definition = load_definition(ctx.db, ctx.route.param("code"));
  // Items are returned in each of their states, drafts included, since load_items does not filter
  // by status.
  if (!definition)
    return std::unexpected(definition.error());
  return ordered_reply(*definition);
}

ApiResult<ApiReply> create_dictionary(RequestContext& ctx) {
  FieldErrors errors;
  const auto& body = ctx.json;
  // The empty path points at the body as a whole. Reading goes on, because the helpers below treat
  // a body that is not an object like one without fields.
  if (!body.is_object())
    errors.add({}, "请求正文必须是 JSON 对象");
  std::optional<std::string> code, name;
  keep(check_dictionary_code(optional_text(body, "code", errors).value_or("")), "code", errors,
       code);
  keep(check_dictionary_name(optional_text(body, "name", errors).value_or("")), "name", errors,
       name);
  auto description = read_description(body, "说明最多 1000 个字", errors);
  auto audiences = read_audiences(body, errors);
  auto sort_order = read_sort_order(body, errors);
  auto reason = read_reason(body, errors);
  // From here on the optionals hold values: each reader above either filled its result or recorded
  // an error.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  // A new dictionary starts enabled, at version 1, and as CUSTOM, which is what makes it editable
  // later.
  auto insert = ctx.db.prepare(
      "INSERT INTO dictionaries(code, name, description, audiences, status, sort_order, source, "
      "version, updated_at) VALUES(?1, ?2, ?3, ?4, 'ENABLED', ?5, 'CUSTOM', 1, ?6)");
  if (!insert)
    return std::unexpected(failure(insert.error()));
  insert->bind(1, *code)
      .bind(2, *name)
      .bind(3, none_if_empty(*description))
      .bind(4, audiences->dump())
      .bind(5, *sort_order)
      .bind(6, now_millis());
  if (auto r = insert->run(); !r) {
    // The unique constraint decides whether the code is taken. A lookup beforehand could miss a
    // dictionary that another request adds in between.
    if (insert->unique_violation())
      return std::unexpected(catalogue_error("dictionary.already.exists"));
    return std::unexpected(failure(r.error()));
  }
  // Read back inside the transaction, so the reply and the audit entry show the row as it was
  // stored.
  auto created = load_definition(ctx.db, *code);
  if (!created)
    return std::unexpected(created.error());
  Ordered summary = *created;
  // The audit entry describes the definition, and a new dictionary has no items to list.
  summary.erase("items");
  if (auto r = audit(ctx, tx, "DICTIONARY_CREATE", "创建开放字典", *code, *name, *reason, nullptr,
                     plain(summary));
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(failure(r.error()));
  return ordered_reply(*created);
}

ApiResult<ApiReply> update_dictionary(RequestContext& ctx) {
  std::string code = ctx.route.param("code");
  FieldErrors errors;
  const auto& body = ctx.json;
  std::optional<std::string> name;
  keep(check_dictionary_name(optional_text(body, "name", errors).value_or("")), "name", errors,
       name);
  auto description = read_description(body, "说明最多 1000 个字", errors);
  auto audiences = read_audiences(body, errors);
  auto sort_order = read_sort_order(body, errors);
  // A missing status or one of another type becomes an empty text and fails the next check.
  // Although the method is PATCH, the request has to carry the full set of fields.
  std::string status = body.is_object() && body.contains("status") && body["status"].is_string()
                           ? body["status"].get<std::string>()
                           : "";
  if (status != "ENABLED" && status != "DISABLED")
    errors.add({"status"}, "字典状态只能是 ENABLED 或 DISABLED");
  auto expected = read_version(body, errors);
  auto reason = read_reason(body, errors);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  // Comes before the version check, so a locked dictionary is reported as locked even when the
  // version sent is old.
  auto before = editable_definition(ctx.db, code);
  if (!before)
    return std::unexpected(before.error());
  // Deals with the version column, which the UPDATE below therefore leaves alone. It shares the
  // transaction, so a later failure does not leave a raised version behind.
  auto version = bump_version(ctx.db, kDictionaries, code, *expected);
  if (!version)
    return std::unexpected(version.error());
  // The code and the source are not among the columns set, so an edit can neither rename a
  // dictionary nor change whether it is locked.
  auto update = ctx.db.prepare(
      "UPDATE dictionaries SET name = ?2, description = ?3, audiences = ?4, status = ?5, "
      "sort_order = ?6, updated_at = ?7 WHERE code = ?1");
  if (!update)
    return std::unexpected(failure(update.error()));
  update->bind(1, code)
      .bind(2, *name)
      .bind(3, none_if_empty(*description))
      .bind(4, audiences->dump())
      .bind(5, status)
      .bind(6, *sort_order)
      .bind(7, now_millis());
  if (auto r = update->run(); !r)
    return std::unexpected(failure(r.error()));
  auto after = load_definition(ctx.db, code);
  if (!after)
    return std::unexpected(after.error());
  // Copies, because the reply still needs the items. An edit of the definition does not touch
  // them, so they are left out of both summaries.
  Ordered old_summary = *before, new_summary = *after;
  old_summary.erase("items");
  new_summary.erase("items");
  if (auto r = audit(ctx, tx, "DICTIONARY_UPDATE", "修改字典定义", code, *name, *reason,
                     plain(old_summary), plain(new_summary));
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(failure(r.error()));
  return ordered_reply(*after);
}

ApiResult<ApiReply> create_item(RequestContext& ctx) {
  std::string code = ctx.route.param("code");
  FieldErrors errors;
  const auto& body = ctx.json;
  std::optional<std::string> value, label;
  keep(check_item_value(optional_text(body, "value", errors).value_or("")), "value", errors, value);
  keep(check_item_label(optional_text(body, "label", errors).value_or("")), "label", errors, label);
  auto description = read_description(body, "字典项说明最多 1000 个字", errors);
  auto color = read_item_color(body, errors);
  auto sort_order = read_sort_order(body, errors);
  auto extra = read_extra(ctx, errors);
  auto expected = read_version(body, errors);
  auto reason = read_reason(body, errors);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  auto definition = editable_definition(ctx.db, code);
  if (!definition)
    return std::unexpected(definition.error());
  // A new item changes the dictionary as a whole, so it is the dictionary's version that is
  // checked and raised; the item itself starts at 1.
  auto version = bump_version(ctx.db, kDictionaries, code, *expected);
  if (!version)
    return std::unexpected(version.error());
  // A new item is a draft and not selectable. It becomes selectable when set_item_status enables
  // it.
  auto insert = ctx.db.prepare(
      "INSERT INTO dictionary_items(code, value, label, description, color, selectable, "
      "sort_order, status, extra, version) VALUES(?1, ?2, ?3, ?4, ?5, 0, ?6, 'DRAFT', ?7, 1)");
  if (!insert)
    return std::unexpected(failure(insert.error()));
  insert->bind(1, code)
      .bind(2, *value)
      .bind(3, *label)
      .bind(4, none_if_empty(*description))
      .bind(5, none_if_empty(*color))
      .bind(6, *sort_order)
      .bind(7, *extra);
  if (auto r = insert->run(); !r) {
    // The item's value is already used in this dictionary, which is the client's mistake and not
    // an internal failure.
    if (insert->unique_violation())
      return std::unexpected(catalogue_error("dictionary.item.already.exists"));
    return std::unexpected(failure(r.error()));
  }
  auto item = load_item(ctx.db, code, *value);
  if (!item)
    return std::unexpected(item.error());
  if (auto r = audit(ctx, tx, "DICTIONARY_ITEM_CREATE", "新增字典项", code,
                     (*definition)["name"].get<std::string>(), *reason, nullptr, plain(item->json));
      !r)
    return std::unexpected(r.error());
  // The definition is loaded a second time because the first copy has neither the new item nor the
  // raised version, and the client needs that version for its next change.
  auto after = load_definition(ctx.db, code);
  if (!after)
    return std::unexpected(after.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(failure(r.error()));
  return ordered_reply(*after);
}

ApiResult<ApiReply> update_item(RequestContext& ctx) {
  std::string code = ctx.route.param("code"), value = ctx.route.param("value");
  FieldErrors errors;
  const auto& body = ctx.json;
  std::optional<std::string> label;
  keep(check_item_label(optional_text(body, "label", errors).value_or("")), "label", errors, label);
  auto description = read_description(body, "字典项说明最多 1000 个字", errors);
  auto color = read_item_color(body, errors);
  auto sort_order = read_sort_order(body, errors);
  auto extra = read_extra(ctx, errors);
  auto expected = read_version(body, errors);
  auto reason = read_reason(body, errors);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  auto definition = editable_definition(ctx.db, code);
  if (!definition)
    return std::unexpected(definition.error());
  // Gives the before summary for the audit entry as well as the rowid that the next two statements
  // work on.
  auto before = load_item(ctx.db, code, value);
  if (!before)
    return std::unexpected(before.error());
  // Only this item's version is raised, so two people editing different items of one dictionary do
  // not get in each other's way.
  auto version = bump_version(ctx.db, kItems, before->rowid, *expected);
  if (!version)
    return std::unexpected(version.error());
  // The value and the status stay as they are: the value identifies the item in the route, and the
  // status changes through set_item_status.
  auto update = ctx.db.prepare(
      "UPDATE dictionary_items SET label = ?2, description = ?3, color = ?4, sort_order = ?5, "
      "extra = ?6 WHERE rowid = ?1");
  if (!update)
    return std::unexpected(failure(update.error()));
  update->bind(1, before->rowid)
      .bind(2, *label)
      .bind(3, none_if_empty(*description))
      .bind(4, none_if_empty(*color))
      .bind(5, *sort_order)
      .bind(6, *extra);
  if (auto r = update->run(); !r)
    return std::unexpected(failure(r.error()));
  auto after = load_item(ctx.db, code, value);
  if (!after)
    return std::unexpected(after.error());
  if (auto r = audit(ctx, tx, "DICTIONARY_ITEM_UPDATE", "修改字典项", code,
                     (*definition)["name"].get<std::string>(), *reason, plain(before->json),
                     plain(after->json));
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(failure(r.error()));
  // Answers with the item alone, since the dictionary's own fields and version did not change.
  return ordered_reply(after->json);
}

ApiResult<ApiReply> set_item_status(RequestContext& ctx) {
  std::string code = ctx.route.param("code"), value = ctx.route.param("value");
  FieldErrors errors;
  const auto& body = ctx.json;
  std::string status = body.is_object() && body.contains("status") && body["status"].is_string()
                           ? body["status"].get<std::string>()
                           : "";
  // An unknown word is refused, and so is DRAFT, which is a starting state that an item cannot be
  // sent back to.
  if (!parse_item_status(status) || status == "DRAFT")
    errors.add({"status"}, "字典项状态只能改为 ENABLED 或 DISABLED");
  auto expected = read_version(body, errors);
  auto reason = read_reason(body, errors);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  auto definition = editable_definition(ctx.db, code);
  if (!definition)
    return std::unexpected(definition.error());
  auto before = load_item(ctx.db, code, value);
  if (!before)
    return std::unexpected(before.error());
  auto version = bump_version(ctx.db, kItems, before->rowid, *expected);
  if (!version)
    return std::unexpected(version.error());
  std::string from = before->json["status"].get<std::string>();
  // Judges the move from the state read inside this transaction. The version has been raised by
  // now, but returning here skips the commit.
  if (!item_status_move_allowed(from, status)) {
    return std::unexpected(
        catalogue_error("dictionary.item.status.conflict", {{"status", from}, {"target", status}}));
  }
  auto update =
      ctx.db.prepare("UPDATE dictionary_items SET status = ?2, selectable = ?3 WHERE rowid = ?1");
  if (!update)
    return std::unexpected(failure(update.error()));
  // The selectable flag is written together with the status so that the two agree: 1 for ENABLED
  // and 0 for DISABLED.
  update->bind(1, before->rowid).bind(2, status).bind(3, status == "ENABLED" ? 1 : 0);
  if (auto r = update->run(); !r)
    return std::unexpected(failure(r.error()));
  auto after = load_item(ctx.db, code, value);
  if (!after)
    return std::unexpected(after.error());
  // The summaries hold just the value and the status, since this call changes nothing else that a
  // reader of the trail would look for.
  if (auto r = audit(ctx, tx, "DICTIONARY_ITEM_STATUS", "变更字典项状态", code,
                     (*definition)["name"].get<std::string>(), *reason,
                     {{"value", value}, {"status", from}}, {{"value", value}, {"status", status}});
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(failure(r.error()));
  return ordered_reply(after->json);
}

ApiResult<ApiReply> reorder_items(RequestContext& ctx) {
  std::string code = ctx.route.param("code");
  FieldErrors errors;
  const auto& body = ctx.json;
  auto expected = read_version(body, errors);
  auto reason = read_reason(body, errors);
  std::vector<std::pair<std::string, int64_t>> order;
  if (!body.is_object() || !body.contains("items") || !body["items"].is_array()) {
    errors.add({"items"}, "请提交全部字典项的排序");
  } else {
    // Goes on after a bad entry, so one reply can name several, each with its index in the path.
    for (size_t i = 0; i < body["items"].size(); ++i) {
      const auto& entry = body["items"][i];
      // A missing sort value is replaced by -1, which is outside the accepted range, so it is
      // refused like a negative one.
      auto sort =
          check_sort_order(entry.is_object() && entry.contains("sortOrder") ? entry["sortOrder"]
                                                                            : nlohmann::json(-1));
      if (!entry.is_object() || !entry.contains("value") || !entry["value"].is_string() || !sort) {
        errors.add({"items", i}, "排序项需包含字典值和大于等于 0 的整数排序值");
        continue;
      }
      order.emplace_back(entry["value"].get<std::string>(), *sort);
    }
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  auto definition = editable_definition(ctx.db, code);
  if (!definition)
    return std::unexpected(definition.error());
  // Taken from the definition loaded in this transaction. It is the list the request must match,
  // and it supplies the old values for the audit entry.
  std::map<std::string, int64_t> current;
  for (const auto& item : (*definition)["items"])
    current[item["value"].get<std::string>()] = item["sortOrder"].get<int64_t>();
  std::set<std::string> named;
  for (const auto& [value, sort] : order) {
    // Refuses a value that the dictionary does not have, and one named twice, for which insert()
    // reports false.
    if (!current.contains(value) || !named.insert(value).second) {
      return std::unexpected(make_error(
          400, "VALIDATION_ERROR", "排序需列出每个字典项各一次",
          {{"errors", {{{"path", {"items"}}, {"message", "排序需列出每个字典项各一次"}}}}}));
    }
  }
  // Catches items left out. With A, B and C stored, a request for A and B passes the loop but
  // gives 2 against 3. An empty request fits a dictionary without items.
  if (named.size() != current.size()) {
    return std::unexpected(make_error(
        400, "VALIDATION_ERROR", "排序需列出每个字典项各一次",
        {{"errors", {{{"path", {"items"}}, {"message", "排序需列出每个字典项各一次"}}}}}));
  }
  // Raised once for the whole reorder, and not before the list has been found complete.
  auto version = bump_version(ctx.db, kDictionaries, code, *expected);
  if (!version)
    return std::unexpected(version.error());
  // The last condition skips items that already have the requested position, so their versions
  // stay the same and edits in progress on them still go through.
  auto move = ctx.db.prepare(
      "UPDATE dictionary_items SET sort_order = ?3, version = version + 1 "
      "WHERE code = ?1 AND value = ?2 AND sort_order != ?3");
  if (!move)
    return std::unexpected(failure(move.error()));
  nlohmann::json before = nlohmann::json::object(), after = nlohmann::json::object();
  for (const auto& [value, sort] : order) {
    before[value] = current[value];
    after[value] = sort;
    // SQLite does not accept new bindings on a statement that has run until it is reset, so this
    // has to come before bind in each round.
    move->reset();
    if (auto r = move->bind(1, code).bind(2, value).bind(3, sort).run(); !r)
      return std::unexpected(failure(r.error()));
  }
  // Both summaries list the whole dictionary by value, unmoved items included, so each shows a
  // complete order by itself.
  if (auto r = audit(ctx, tx, "DICTIONARY_ITEM_REORDER", "调整字典项排序", code,
                     (*definition)["name"].get<std::string>(), *reason, {{"sortOrders", before}},
                     {{"sortOrders", after}});
      !r)
    return std::unexpected(r.error());
  auto updated = load_definition(ctx.db, code);
  if (!updated)
    return std::unexpected(updated.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(failure(r.error()));
  return ordered_reply(*updated);
}

}  // namespace

std::expected<void, std::string> create_dictionary_schema(Database& db) {
  // Columns added to tables that already exist; the defaults fill the rows in them. Those
  // dictionaries become SYSTEM and therefore locked, and visible to ADMIN alone. SQLite requires a
  // default for an added NOT NULL column, while updated_at may be NULL and is then shown as null.
  static constexpr AddedColumn kColumns[] = {
      {"dictionaries", "description", "TEXT"},
      {"dictionaries", "audiences", "TEXT NOT NULL DEFAULT '[\"ADMIN\"]'"},
      {"dictionaries", "status", "TEXT NOT NULL DEFAULT 'ENABLED'"},
      {"dictionaries", "sort_order", "INTEGER NOT NULL DEFAULT 0"},
      {"dictionaries", "source", "TEXT NOT NULL DEFAULT 'SYSTEM'"},
      {"dictionaries", "version", "INTEGER NOT NULL DEFAULT 1"},
      {"dictionaries", "updated_at", "INTEGER"},
      {"dictionary_items", "status", "TEXT NOT NULL DEFAULT 'ENABLED'"},
      {"dictionary_items", "extra", "TEXT NOT NULL DEFAULT '{}'"},
      {"dictionary_items", "version", "INTEGER NOT NULL DEFAULT 1"},
  };
  return add_missing_columns(db, kColumns);
}

// Ties each handler to an operation id. The handlers read the route parameters "code" and "value",
// so the routes behind these ids must supply them under those names.
void register_dictionary_routes(RouteRegistry& routes, ModuleServices&) {
  routes.add("admin_get_admin_esports_v1_dictionaries", {list_dictionaries});
  routes.add("admin_get_admin_esports_v1_dictionaries_code", {get_dictionary});
  routes.add("admin_post_admin_esports_v1_dictionaries", {create_dictionary});
  routes.add("admin_patch_admin_esports_v1_dictionaries_code", {update_dictionary});
  routes.add("admin_post_admin_esports_v1_dictionaries_code_items", {create_item});
  routes.add("admin_patch_admin_esports_v1_dictionaries_code_items_value", {update_item});
  routes.add("admin_post_admin_esports_v1_dictionaries_code_items_value_status", {set_item_status});
  routes.add("admin_post_admin_esports_v1_dictionaries_code_items_reorder", {reorder_items});
}

}  // namespace quvo::server::system
