// Packages and their order-form fields.
#include <array>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_records.h"
#include "catalogue/catalogue_rules.h"
#include "catalogue/package_rules.h"
#include "configuration/configuration_store.h"
#include "crypto.h"
#include "file_store.h"
#include "list_page.h"
#include "schema.h"

namespace quvo::server::catalogue {
namespace {

// Added to the current time in whole seconds when a cover link is made, so it must stay in
// seconds, not milliseconds.
constexpr int64_t kCoverLinkSeconds = 300;
// The largest signed 32-bit value, although the row and the input hold the duration as int64_t.
constexpr int64_t kMaxDurationMinutes = 2'147'483'647;
// Shown for both a new package and a copy. The wording repeats what is_package_code checks, so the
// two have to change together.
constexpr const char* kCodeRule =
    "套餐编码需以大写字母开头，仅含大写字母、数字、下划线和短横线，共 2-50 位";
constexpr const char* kPackageConflict = "套餐配置已被其他管理员修改，请刷新列表后重新编辑";

// Only raw error strings from the database layer go through here. A failure that is already an
// ApiError is passed up unchanged, so the prefix is not added twice.
ApiError internal(const std::string& what) {
  return internal_failure("catalogue: " + what);
}

// Changes only the ASCII letters a to z and leaves all other bytes alone, so multi-byte UTF-8 text
// stays intact for is_package_code to judge. "pk-1001" becomes "PK-1001".
std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// package_from reads these columns by position, 0 for id through 16 for sort_order, so a column
// added or moved here must be matched there. The p. prefix obliges every query that uses the list
// to alias packages as p.
constexpr const char* kPackageColumns =
    "p.id, p.document_id, p.code, p.name, p.summary, p.cover_file_id, p.status, "
    "p.base_price_minor, p.estimated_duration_minutes, p.cost_deduction_rate_bps, "
    "p.allow_designated_provider, p.service_content, p.delivery_standard, p.restriction_note, "
    "p.owner_preparation, p.config_version, p.sort_order";

struct PackageRow {
  int64_t id = 0;
  std::string document_id;
  std::string code;
  std::string name;
  std::optional<std::string> summary;
  std::optional<std::string> cover_file_id;
  std::string status;
  // An integer here but text in the table: writers bind std::to_string of it and package_from
  // parses it back.
  int64_t price_minor = 0;
  int64_t duration_minutes = 0;
  int64_t cost_rate_bps = 0;
  bool allow_designated = true;
  std::string service_content;
  std::string delivery_standard;
  std::optional<std::string> restriction_note;
  std::optional<std::string> owner_preparation;
  // Raised by each edit of the package's content and compared in update_package. A status change
  // raises the separate version column and leaves this one alone.
  int64_t config_version = 1;
  int64_t sort_order = 0;
};

// Works on any statement whose select list is exactly kPackageColumns; the indexes below have no
// other check.
PackageRow package_from(const Statement& row) {
  PackageRow p;
  p.id = row.int_at(0);
  p.document_id = row.text_at(1);
  p.code = row.text_at(2);
  p.name = row.text_at(3);
  p.summary = row.optional_text_at(4);
  p.cover_file_id = row.optional_text_at(5);
  p.status = row.text_at(6);
  // Text that does not parse as an amount reads as 0 rather than failing the whole request.
  p.price_minor = parse_amount_minor(row.text_at(7)).value_or(0);
  p.duration_minutes = row.int_at(8);
  p.cost_rate_bps = row.int_at(9);
  p.allow_designated = row.int_at(10) != 0;
  p.service_content = row.text_at(11);
  p.delivery_standard = row.text_at(12);
  p.restriction_note = row.optional_text_at(13);
  p.owner_preparation = row.optional_text_at(14);
  p.config_version = row.int_at(15);
  p.sort_order = row.int_at(16);
  return p;
}

// The condition is pasted into the SQL, so callers pass fixed text with one ?1 and put the
// looked-up value in key. The key may be a row id or a string, and the variant decides which bind
// is used.
ApiResult<PackageRow> load_package(Database& db, std::string_view where, const SqlValue& key) {
  auto row = db.prepare(std::string("SELECT ") + kPackageColumns + " FROM packages p WHERE " +
                        std::string(where));
  if (!row)
    return std::unexpected(internal(row.error()));
  if (const auto* id = std::get_if<int64_t>(&key))
    row->bind(1, *id);
  else
    row->bind(1, std::get<std::string>(key));
  // A false step means either a database error or no row. The error text tells them apart, so a
  // broken query is not reported as a missing package.
  if (!row->step()) {
    if (!row->error().empty())
      return std::unexpected(internal(row->error()));
    return std::unexpected(make_error(404, "CATALOG_PACKAGE_NOT_FOUND", "套餐不存在或已被删除"));
  }
  return package_from(*row);
}

ApiResult<PackageRow> find_package(Database& db, std::string_view document_id) {
  return load_package(db, "p.document_id = ?1", std::string(document_id));
}

// Keeps the key in the reply with a null value when the text is absent, instead of dropping the
// key.
nlohmann::json nullable(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The package's rows of one binding table, as {documentId, name} in their bound order.
ApiResult<nlohmann::json> bound(Database& db, std::string_view sql, int64_t package_id) {
  auto rows = db.prepare(sql);
  if (!rows)
    return std::unexpected(internal(rows.error()));
  rows->bind(1, package_id);
  nlohmann::json out = nlohmann::json::array();
  while (rows->step()) {
    nlohmann::json item{{"documentId", rows->text_at(0)}, {"name", rows->text_at(1)}};
    // The game and attribute queries select a literal NULL as third column, so their items carry
    // no status. Only the service type query fills it.
    if (!rows->is_null(2))
      item["status"] = rows->text_at(2);
    out.push_back(std::move(item));
  }
  if (!rows->error().empty())
    return std::unexpected(internal(rows->error()));
  return out;
}

// Builds the JSON form of packages for replies and audit entries. Each call to json() runs
// separate queries for the bindings and the completed orders, while the provider rate is read once
// and shared. Use one view for a whole list, as list_packages does, so the setting is not read
// again for each row.
class PackageView {
 public:
  PackageView(RequestContext& ctx, const FileStore& files) : ctx_(ctx), files_(files) {}

  ApiResult<nlohmann::json> json(const PackageRow& p) {
    // Loaded on first use, so a page without packages never reads the setting. If the read fails
    // nothing is stored, and a later call would try again.
    if (!provider_rate_) {
      auto rate = configuration::live_integer(ctx_.db, "PAYMENT_SETTLEMENT",
                                              "defaultServiceProviderPersonalRateBps");
      if (!rate)
        return std::unexpected(internal(rate.error()));
      provider_rate_ = *rate;
    }
    auto games = bound(ctx_.db,
                       "SELECT g.document_id, g.name, NULL FROM package_games b JOIN games g ON "
                       "g.id = b.game_id WHERE b.package_id = ?1 ORDER BY b.position, g.id",
                       p.id);
    if (!games)
      return std::unexpected(games.error());
    auto attributes = bound(ctx_.db,
                            "SELECT n.document_id, n.name, NULL FROM package_attributes b JOIN "
                            "attribute_nodes n ON n.id = b.node_id WHERE b.package_id = ?1 "
                            "ORDER BY b.position, n.id",
                            p.id);
    if (!attributes)
      return std::unexpected(attributes.error());
    auto types = bound(ctx_.db,
                       "SELECT s.document_id, s.name, s.status FROM package_service_types b JOIN "
                       "service_types s ON s.id = b.service_type_id WHERE b.package_id = ?1 "
                       "ORDER BY b.position, s.id",
                       p.id);
    if (!types)
      return std::unexpected(types.error());
    // Counts completed orders only, unlike delete_package, which counts orders in any status. The
    // two numbers for one package can therefore differ.
    auto completed = ctx_.db.prepare(
        "SELECT COUNT(*) FROM orders WHERE package_id = ?1 AND status = 'COMPLETED'");
    if (!completed)
      return std::unexpected(internal(completed.error()));
    completed->bind(1, p.id);
    // A COUNT query yields one row even when nothing matches, so a false step here can only be an
    // error.
    if (!completed->step())
      return std::unexpected(internal(completed->error()));
    int64_t completed_orders = completed->int_at(0);
    completed->reset();
    nlohmann::json cover_url = nullptr;
    // The link stays null when the package has no cover or when link_origin gives nothing for this
    // request; the rest of the package is still returned.
    if (p.cover_file_id) {
      if (auto origin = link_origin(ctx_.http))
        cover_url =
            files_.access_url(*origin, *p.cover_file_id, now_millis() / 1000 + kCoverLinkSeconds);
    }
    // Takes the ids from the lists already loaded, so gameIds, attributeIds and serviceTypeIds
    // have the same order and length as the object lists beside them.
    auto ids = [](const nlohmann::json& list) {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : list)
        out.push_back(item["documentId"]);
      return out;
    };
    // Money goes out as decimal strings, a price of 12050 minor units as "12050", which keeps it
    // exact for clients whose numbers are doubles. Counts, minutes and rates go out as plain
    // numbers.
    return nlohmann::json{
        {"documentId", p.document_id},
        {"packageCode", p.code},
        {"name", p.name},
        {"summary", nullable(p.summary)},
        {"coverFileId", nullable(p.cover_file_id)},
        {"coverUrl", cover_url},
        {"status", p.status},
        {"configVersion", p.config_version},
        {"priceMinor", std::to_string(p.price_minor)},
        {"estimatedDurationMinutes", p.duration_minutes},
        {"costDeductionRateBps", p.cost_rate_bps},
        {"allowDesignatedServiceProvider", p.allow_designated},
        {"sortOrder", p.sort_order},
        {"completedOrderCount", completed_orders},
        {"defaultServiceProviderSettlementMinor",
         std::to_string(default_settlement_minor(p.price_minor, p.cost_rate_bps, *provider_rate_))},
        {"serviceContent", p.service_content},
        {"deliveryStandard", p.delivery_standard},
        {"restrictionNote", nullable(p.restriction_note)},
        {"ownerPreparation", nullable(p.owner_preparation)},
        {"games", *games},
        {"attributes", *attributes},
        {"serviceTypes", *types},
        {"gameIds", ids(*games)},
        {"attributeIds", ids(*attributes)},
        {"serviceTypeIds", ids(*types)}};
  }

 private:
  // Both members are references, so a view must not outlive the request context or the file store
  // it was built with.
  RequestContext& ctx_;
  const FileStore& files_;
  // Set by the first successful json() call and kept for the life of the view, so a view already
  // in use does not notice a later change to the setting.
  std::optional<int64_t> provider_rate_;
};

// A request body after checking. The same type serves create and update, and a value in it is
// meant for use only once read_package_input has returned without errors.
struct PackageInput {
  std::string code;
  std::string name;
  std::optional<std::string> summary;
  std::optional<std::string> cover_file_id;  // absent: none, or the current one on update
  int64_t price_minor = 0;
  int64_t duration_minutes = 60;
  int64_t cost_rate_bps = 0;
  bool allow_designated = true;
  int64_t sort_order = 0;
  std::string service_content;
  std::string delivery_standard;
  std::optional<std::string> restriction_note;
  std::optional<std::string> owner_preparation;
  // These three lists hold numeric row ids, already resolved from the document ids the client
  // sent. Their order becomes the stored position.
  std::vector<int64_t> games;
  std::vector<int64_t> attributes;
  std::vector<int64_t> service_types;
  // Filled only for an update; a create leaves it empty.
  std::optional<int64_t> expected_config_version;
};

// Reads all fields before it reports, so one reply can name several bad ones. The value_or
// fallbacks only keep the reading going: once a field error is recorded, errors.result() fails and
// the half-filled input is dropped.
ApiResult<PackageInput> read_package_input(RequestContext& ctx, bool updating) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  PackageInput in;
  if (auto code = body.text("packageCode", {.max_chars = 50})) {
    // Upper-cased before the check, so lower-case input is accepted and stored in one form. It
    // also lets update_package compare the result directly with the stored code.
    in.code = to_upper(*code);
    if (!is_package_code(in.code))
      body.refuse("packageCode", kCodeRule);
  }
  in.name = body.text("name", {.max_chars = 120}).value_or("");
  in.summary = body.text("summary", {.required = false, .max_chars = 500});
  in.cover_file_id = body.text("coverFileId", {.required = false, .max_chars = 64});
  if (auto price = body.amount_minor("priceMinor")) {
    in.price_minor = *price;
    // amount_minor leaves zero to the caller, so a free package is refused here.
    if (*price <= 0)
      body.refuse("priceMinor", "套餐售价必须大于 0");
  }
  in.duration_minutes =
      body.integer("estimatedDurationMinutes", 1, kMaxDurationMinutes).value_or(0);
  in.cost_rate_bps = body.basis_points("costDeductionRateBps").value_or(0);
  in.allow_designated = body.boolean("allowDesignatedServiceProvider").value_or(true);
  in.sort_order = body.integer("sortOrder", 0, kMaxSortOrder, Presence::kOptional).value_or(0);
  in.service_content = body.text("serviceContent", {.max_chars = 10000}).value_or("");
  in.delivery_standard = body.text("deliveryStandard", {.max_chars = 10000}).value_or("");
  in.restriction_note = body.text("restrictionNote", {.required = false, .max_chars = 5000});
  in.owner_preparation = body.text("ownerPreparation", {.required = false, .max_chars = 5000});
  // update_package dereferences this value without a test of its own; it relies on errors.result()
  // below to stop a request whose version could not be read.
  if (updating)
    in.expected_config_version = body.version("expectedConfigVersion");
  // resolve_ids has two ways to report: field errors go through body, and failures of another kind
  // go into this object. The three calls share it, and it is tested once after the last of them.
  ApiError failure;
  auto games = resolve_ids(ctx.db, body, "gameIds", "SELECT id FROM games WHERE document_id = ?1",
                           "游戏", failure);
  auto attributes =
      resolve_ids(ctx.db, body, "attributeIds",
                  "SELECT id FROM attribute_nodes WHERE document_id = ?1", "属性", failure);
  auto types =
      resolve_ids(ctx.db, body, "serviceTypeIds",
                  "SELECT id FROM service_types WHERE document_id = ?1", "服务类型", failure);
  // Comes before the field errors, so a failed lookup is returned as itself and not as a complaint
  // about the client's ids.
  if (!failure.code.empty())
    return std::unexpected(failure);
  in.games = games.value_or(std::vector<int64_t>{});
  in.attributes = attributes.value_or(std::vector<int64_t>{});
  in.service_types = types.value_or(std::vector<int64_t>{});
  // The lookup is made only when the other fields are in order. A request with a bad name and a
  // bad cover therefore hears about the name first and about the cover on the next try.
  if (in.cover_file_id && errors.empty()) {
    auto exists = image_file_exists(ctx.db, *in.cover_file_id);
    if (!exists)
      return std::unexpected(exists.error());
    if (!*exists)
      body.refuse("coverFileId", "封面文件不存在或不是图片");
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  return in;
}

// Runs one statement with the listed values bound in order, the first to ?1. {p->id, *status,
// now_millis()} gives ?1 the id, ?2 the status and ?3 the time. The statement is gone on return,
// so inserts that must ask unique_violation() prepare their own instead.
ApiResult<void> run(Database& db, std::string_view sql, std::initializer_list<SqlValue> values) {
  auto statement = db.prepare(sql);
  if (!statement)
    return std::unexpected(internal(statement.error()));
  int index = 1;
  for (const auto& value : values) {
    std::visit([&](const auto& v) { statement->bind(index, v); }, value);
    ++index;
  }
  if (auto r = statement->run(); !r)
    return std::unexpected(internal(r.error()));
  return {};
}

// Removes all of the package's rows from the three binding tables and writes the given lists in
// their place, so an empty list leaves the package with no binding of that kind. Callers hold a
// transaction open around it, since between delete and insert the package has lost its bindings.
ApiResult<void> replace_bindings(Database& db, int64_t package_id, const PackageInput& in) {
  // Table and column names cannot be bound as SQL parameters, so they are joined into the text
  // from these fixed strings. The ids pointer refers to the caller's input and is used only within
  // this call.
  struct Table {
    const char* name;
    const char* column;
    const std::vector<int64_t>* ids;
  };
  for (const auto& table : {Table{"package_games", "game_id", &in.games},
                            Table{"package_attributes", "node_id", &in.attributes},
                            Table{"package_service_types", "service_type_id", &in.service_types}}) {
    if (auto r = run(db, std::string("DELETE FROM ") + table.name + " WHERE package_id = ?1",
                     {package_id});
        !r)
      return r;
    auto insert = db.prepare(std::string("INSERT OR IGNORE INTO ") + table.name + "(package_id, " +
                             table.column + ", position) VALUES(?1, ?2, ?3)");
    if (!insert)
      return std::unexpected(internal(insert.error()));
    // Starts at 0 for each table and moves on even when a row is ignored. For ids 7, 7, 9 with the
    // second 7 ignored, 7 has position 0 and 9 has position 2: a gap, but the order holds.
    int64_t position = 0;
    for (int64_t id : *table.ids) {
      if (auto r = insert->bind(1, package_id).bind(2, id).bind(3, position++).run(); !r)
        return std::unexpected(internal(r.error()));
      // SQLite does not accept new bindings on a statement that has been stepped and not reset, so
      // this has to come before the next pass.
      insert->reset();
    }
  }
  return {};
}

ApiError code_exists(const std::string& code) {
  return make_error(409, "CATALOG_PACKAGE_CODE_EXISTS", "套餐编码已存在", {{"packageCode", code}});
}

// Starts an audit entry that names the given package as target. create_package passes an empty row
// because it has nothing to name yet, and finish_package fills the target in later. delete_package
// uses the target as it is built here.
AuditEntry package_entry(const PackageRow& p, std::string action, std::string label) {
  AuditEntry entry;
  entry.module = kAuditModule;
  entry.action = std::move(action);
  entry.action_label = std::move(label);
  entry.target = {"CATALOG_PACKAGE", p.name, p.code, p.document_id};
  return entry;
}

// Reads the package back, records the entry and commits: the tail of every package write.
ApiResult<ApiReply> finish_package(RequestContext& ctx, const FileStore& files, Transaction& tx,
                                   int64_t id, AuditEntry entry, int status) {
  // Read inside the transaction, after the write, so the reply and the audit entry show what is
  // stored, column defaults included, and not what the client sent.
  auto p = load_package(ctx.db, "p.id = ?1", id);
  if (!p)
    return std::unexpected(p.error());
  PackageView view(ctx, files);
  auto json = view.json(*p);
  if (!json)
    return std::unexpected(json.error());
  // Replaces the target set by the caller. A create had a blank one, a copy had the source
  // package, and an update had the old name.
  entry.target = {"CATALOG_PACKAGE", p->name, p->code, p->document_id};
  // A caller that sets its own after value keeps it, as the status change does with a single key.
  // The others get the full package.
  if (entry.after.is_null())
    entry.after = *json;
  // The entry is written before the commit and with the same transaction, so a failed audit
  // returns while the package write is still uncommitted.
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "writing a package"); !r)
    return std::unexpected(r.error());
  // The JSON can be moved out only now, because the audit entry took its copy above.
  return reply_with(std::move(*json), status);
}

// Lists packages by page, filtered by keyword, status and service type. The query collects plain
// rows first, and the full JSON is built from them afterwards.
ApiResult<ApiReply> list_packages(RequestContext& ctx, const FileStore& files) {
  static constexpr SortKey kSorts[] = {{"sortOrder", "p.sort_order", "p.code"}};
  static const std::array<std::string, 2> kStatuses = {"ENABLED", "DISABLED"};
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto request = read_list_request(query, kSorts, "sortOrder");
  auto keyword = query.text("keyword", {.required = false, .max_chars = 100});
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  auto type = query.text("serviceTypeId", {.required = false, .max_chars = 64});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kPackageColumns, "FROM packages p");
  if (keyword) {
    // like_contains builds the pattern for the backslash named in the ESCAPE clauses. It is passed
    // twice because each plain ? takes a value of its own.
    std::string pattern = like_contains(*keyword);
    list.where("(p.name LIKE ? ESCAPE '\\' OR p.code LIKE ? ESCAPE '\\')", {pattern, pattern});
  }
  if (status)
    list.where("p.status = ?", {*status});
  if (type) {
    // Filtering through a subquery leaves the FROM clause alone, so the bindings add no rows to
    // the page. An id that matches no service type gives an empty list, not an error.
    list.where(
        "p.id IN (SELECT b.package_id FROM package_service_types b JOIN service_types s ON s.id = "
        "b.service_type_id WHERE s.document_id = ?)",
        {*type});
  }
  std::vector<PackageRow> rows;
  // The callback only stores the row and returns a null placeholder. view.json runs more queries
  // and can fail, and the callback's plain JSON result has no room for that error.
  auto page = list.run(ctx.db, *request, [&](const Statement& row) {
    rows.push_back(package_from(row));
    return nlohmann::json();
  });
  if (!page)
    return std::unexpected(page.error());
  // Drops the placeholders the callback left; the real items are added in the same row order.
  page->rows = nlohmann::json::array();
  PackageView view(ctx, files);
  for (const auto& row : rows) {
    auto json = view.json(row);
    if (!json)
      return std::unexpected(json.error());
    page->rows.push_back(std::move(*json));
  }
  return list_reply(std::move(*page), *request);
}

// Creates a package with its bindings. The body is read and checked before the transaction opens,
// so a refused request never starts one.
ApiResult<ApiReply> create_package(RequestContext& ctx, const FileStore& files) {
  auto in = read_package_input(ctx, false);
  if (!in)
    return std::unexpected(in.error());
  Transaction tx(ctx.db);
  // Off sale until an operator has checked it and puts it on sale.
  auto insert = ctx.db.prepare(
      "INSERT INTO packages(document_id, code, name, summary, cover_file_id, status, "
      "base_price_minor, estimated_duration_minutes, cost_deduction_rate_bps, "
      "allow_designated_provider, service_content, delivery_standard, restriction_note, "
      "owner_preparation, sort_order, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, "
      "'DISABLED', ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15)");
  if (!insert)
    return std::unexpected(internal(insert.error()));
  insert->bind(1, crypto::uuid_v4()).bind(2, in->code).bind(3, in->name).bind(4, in->summary);
  insert->bind(5, in->cover_file_id).bind(6, std::to_string(in->price_minor));
  insert->bind(7, in->duration_minutes).bind(8, in->cost_rate_bps);
  insert->bind(9, int64_t{in->allow_designated}).bind(10, in->service_content);
  insert->bind(11, in->delivery_standard).bind(12, in->restriction_note);
  insert->bind(13, in->owner_preparation).bind(14, in->sort_order).bind(15, now_millis());
  // The insert itself is the test for a taken code. Asking the table beforehand would leave a gap
  // in which another request could take the same code.
  if (auto r = insert->run(); !r) {
    if (insert->unique_violation())
      return std::unexpected(code_exists(in->code));
    return std::unexpected(internal(r.error()));
  }
  // Must be read before replace_bindings, whose own inserts can change the last row id.
  int64_t id = ctx.db.last_insert_id();
  if (auto r = replace_bindings(ctx.db, id, *in); !r)
    return std::unexpected(r.error());
  return finish_package(ctx, files, tx, id, package_entry({}, "CATALOG_PACKAGE_CREATE", "新建套餐"),
                        201);
}

// Replaces the editable content and the bindings of a package. The code cannot change, the status
// has its own route, and the write goes through only if the client's config version is still the
// stored one.
ApiResult<ApiReply> update_package(RequestContext& ctx, const FileStore& files) {
  auto p = find_package(ctx.db, ctx.route.param("packageId"));
  if (!p)
    return std::unexpected(p.error());
  auto in = read_package_input(ctx, true);
  if (!in)
    return std::unexpected(in.error());
  // Both sides are upper case by now, so sending "pk1001" for a stored "PK1001" is no change and
  // passes.
  if (in->code != p->code) {
    FieldErrors errors;
    errors.add({"packageCode"}, "套餐编码创建后不可修改");
    return std::unexpected(errors.to_error());
  }
  PackageView view(ctx, files);
  // The view reads the binding tables when called, so the earlier state has to be captured before
  // replace_bindings overwrites them.
  auto before = view.json(*p);
  if (!before)
    return std::unexpected(before.error());
  Transaction tx(ctx.db);
  // Conditional on the version the editor started from, so two editors cannot both win.
  auto update = ctx.db.prepare(
      "UPDATE packages SET name = ?3, summary = ?4, cover_file_id = COALESCE(?5, cover_file_id), "
      "base_price_minor = ?6, estimated_duration_minutes = ?7, cost_deduction_rate_bps = ?8, "
      "allow_designated_provider = ?9, service_content = ?10, delivery_standard = ?11, "
      "restriction_note = ?12, owner_preparation = ?13, sort_order = ?14, config_version = "
      "config_version + 1, version = version + 1, updated_at = ?15 WHERE id = ?1 AND "
      "config_version = ?2");
  if (!update)
    return std::unexpected(internal(update.error()));
  update->bind(1, p->id).bind(2, *in->expected_config_version).bind(3, in->name);
  // A missing summary is bound as null and clears the old text, as do the restriction note and the
  // owner preparation below. A missing cover is also bound as null, but COALESCE then keeps the
  // stored one.
  update->bind(4, in->summary).bind(5, in->cover_file_id);
  update->bind(6, std::to_string(in->price_minor)).bind(7, in->duration_minutes);
  update->bind(8, in->cost_rate_bps).bind(9, int64_t{in->allow_designated});
  update->bind(10, in->service_content).bind(11, in->delivery_standard);
  update->bind(12, in->restriction_note).bind(13, in->owner_preparation);
  update->bind(14, in->sort_order).bind(15, now_millis());
  if (auto r = update->run(); !r)
    return std::unexpected(internal(r.error()));
  // No changed row means the version no longer matched. If two editors start from version 4, the
  // first write makes it 5, and the second looks for 4, finds nothing and gets the 409. The count
  // has to be read before any further write replaces it.
  if (ctx.db.changes() == 0) {
    return std::unexpected(make_error(409, "CATALOG_PACKAGE_VERSION_CONFLICT", kPackageConflict,
                                      {{"currentVersion", p->config_version}}));
  }
  // Comes after the version test, so a losing editor does not touch the winner's bindings.
  if (auto r = replace_bindings(ctx.db, p->id, *in); !r)
    return std::unexpected(r.error());
  AuditEntry entry = package_entry(*p, "CATALOG_PACKAGE_UPDATE", "编辑套餐");
  entry.before = *before;
  return finish_package(ctx, files, tx, p->id, std::move(entry), 200);
}

// Puts a package on or off sale, with a required reason. config_version stays as it is, so an
// editor who opened the package before the change can still save afterwards.
ApiResult<ApiReply> change_package_status(RequestContext& ctx, const FileStore& files) {
  auto p = find_package(ctx.db, ctx.route.param("packageId"));
  if (!p)
    return std::unexpected(p.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto status = read_status(body);
  auto reason = body.text("reason", {.max_chars = 1000});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (auto r = run(ctx.db,
                   "UPDATE packages SET status = ?2, version = version + 1, updated_at = ?3 "
                   "WHERE id = ?1",
                   {p->id, *status, now_millis()});
      !r)
    return std::unexpected(r.error());
  AuditEntry entry =
      package_entry(*p, "CATALOG_PACKAGE_STATUS", *status == "ENABLED" ? "上架套餐" : "下架套餐");
  entry.reason = *reason;
  // Only the status is recorded. Setting after as well stops finish_package from storing the whole
  // package there; the reply still carries the full package.
  entry.before = {{"status", p->status}};
  entry.after = {{"status", *status}};
  return finish_package(ctx, files, tx, p->id, std::move(entry), 200);
}

// Makes a new package from a stored one under a new code and name, with its bindings and fields.
// The row values are copied inside the database, and the copy starts off sale whatever the status
// of its source.
ApiResult<ApiReply> copy_package(RequestContext& ctx, const FileStore& files) {
  auto p = find_package(ctx.db, ctx.route.param("packageId"));
  if (!p)
    return std::unexpected(p.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  std::string code;
  if (auto text = body.text("newPackageCode", {.max_chars = 50})) {
    code = to_upper(*text);
    if (!is_package_code(code))
      body.refuse("newPackageCode", kCodeRule);
  }
  auto name = body.text("newName", {.max_chars = 120});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  // The document id, code, name, status and times are new, and the rest comes from the source row.
  // config_version is not listed, so the copy takes the column's default and not the source's
  // count of edits.
  auto insert = ctx.db.prepare(
      "INSERT INTO packages(document_id, code, name, summary, cover_file_id, status, "
      "base_price_minor, estimated_duration_minutes, cost_deduction_rate_bps, "
      "allow_designated_provider, service_content, delivery_standard, restriction_note, "
      "owner_preparation, sort_order, created_at, updated_at) SELECT ?2, ?3, ?4, summary, "
      "cover_file_id, 'DISABLED', base_price_minor, estimated_duration_minutes, "
      "cost_deduction_rate_bps, allow_designated_provider, service_content, delivery_standard, "
      "restriction_note, owner_preparation, sort_order, ?5, ?5 FROM packages WHERE id = ?1");
  if (!insert)
    return std::unexpected(internal(insert.error()));
  insert->bind(1, p->id).bind(2, crypto::uuid_v4()).bind(3, code).bind(4, *name);
  insert->bind(5, now_millis());
  if (auto r = insert->run(); !r) {
    if (insert->unique_violation())
      return std::unexpected(code_exists(code));
    return std::unexpected(internal(r.error()));
  }
  // Kept before the bindings and fields are copied, because each of those inserts can change the
  // last row id.
  int64_t id = ctx.db.last_insert_id();
  // Positions are copied with the ids, so the bindings keep their order. A table added to
  // replace_bindings needs a place here too, with its column name; otherwise copies would lack
  // those bindings.
  for (const char* table : {"package_games", "package_attributes", "package_service_types"}) {
    const char* column = std::string_view(table) == "package_games"        ? "game_id"
                         : std::string_view(table) == "package_attributes" ? "node_id"
                                                                           : "service_type_id";
    if (auto r = run(ctx.db,
                     std::string("INSERT INTO ") + table + "(package_id, " + column +
                         ", position) SELECT ?2, " + column + ", position FROM " + table +
                         " WHERE package_id = ?1",
                     {p->id, id});
        !r)
      return std::unexpected(r.error());
  }
  // Fields get ids of their own: the copy's fields are edited apart from the original's.
  auto fields = ctx.db.prepare("SELECT id FROM package_fields WHERE package_id = ?1 ORDER BY id");
  if (!fields)
    return std::unexpected(internal(fields.error()));
  fields->bind(1, p->id);
  // The ids are collected and the statement is reset before the first insert, so the loop does not
  // write to package_fields while a SELECT on that table is still open.
  std::vector<int64_t> field_ids;
  while (fields->step())
    field_ids.push_back(fields->int_at(0));
  if (!fields->error().empty())
    return std::unexpected(internal(fields->error()));
  fields->reset();
  for (int64_t field : field_ids) {
    // One insert per field, because each needs its own uuid. The values are numbered by the list
    // below, so ?3 is the new document id although it stands first in the SELECT. Field statuses
    // are copied, and a disabled field stays disabled.
    if (auto r = run(ctx.db,
                     "INSERT INTO package_fields(document_id, package_id, field_key, label, "
                     "field_type, required, sensitive, placeholder, help_text, options, "
                     "validation_rules, sort_order, status, created_at, updated_at) SELECT ?3, "
                     "?2, field_key, label, field_type, required, sensitive, placeholder, "
                     "help_text, options, validation_rules, sort_order, status, ?4, ?4 FROM "
                     "package_fields WHERE id = ?1",
                     {field, id, crypto::uuid_v4(), now_millis()});
        !r)
      return std::unexpected(r.error());
  }
  AuditEntry entry = package_entry(*p, "CATALOG_PACKAGE_COPY", "复制套餐");
  // The entry's target becomes the copy in finish_package, so this is where the audit log keeps
  // the link to the source package.
  entry.before = {{"sourcePackageId", p->document_id}, {"sourcePackageCode", p->code}};
  return finish_package(ctx, files, tx, id, std::move(entry), 201);
}

// Deletes a package that has no orders, with a reason for the audit log. It does the audit and the
// commit itself, because finish_package reads the package back and would find it gone.
ApiResult<ApiReply> delete_package(RequestContext& ctx) {
  auto p = find_package(ctx.db, ctx.route.param("packageId"));
  if (!p)
    return std::unexpected(p.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto reason = body.reason("reason", 1000);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Orders in every status count, cancelled or completed ones included, so one old order is enough
  // to refuse the deletion. The message then suggests taking the package off sale.
  auto orders = ctx.db.prepare("SELECT COUNT(*) FROM orders WHERE package_id = ?1");
  if (!orders)
    return std::unexpected(internal(orders.error()));
  orders->bind(1, p->id);
  if (!orders->step())
    return std::unexpected(internal(orders->error()));
  int64_t order_count = orders->int_at(0);
  orders->reset();
  if (order_count > 0) {
    return std::unexpected(make_error(409, "CATALOG_PACKAGE_IN_USE",
                                      "套餐「" + p->name + "」已有 " + std::to_string(order_count) +
                                          " 个订单，不能删除，可改为下架",
                                      {{"orders", order_count}}));
  }
  Transaction tx(ctx.db);
  if (auto r = run(ctx.db, "DELETE FROM packages WHERE id = ?1", {p->id}); !r)
    return std::unexpected(r.error());
  AuditEntry entry = package_entry(*p, "CATALOG_PACKAGE_DELETE", "删除套餐");
  entry.reason = *reason;
  // Taken from the row loaded at the start, since after the delete there is nothing left to read.
  entry.before = {{"packageCode", p->code}, {"name", p->name}, {"status", p->status}};
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "deleting a package"); !r)
    return std::unexpected(r.error());
  return reply_with({{"documentId", p->document_id}, {"deleted", true}});
}

// ---- Order-form fields ----

constexpr const char* kFieldColumns =
    "f.id, f.document_id, f.package_id, f.field_key, f.label, f.field_type, f.required, "
    "f.sensitive, f.placeholder, f.help_text, f.options, f.validation_rules, f.sort_order, "
    "f.status";

// One order-form field. The json member is the finished form for replies and audit entries; the
// others are there for the handlers to compare and look up with. The numeric ids are not part of
// the JSON.
struct FieldRow {
  int64_t id = 0;
  int64_t package_id = 0;
  std::string document_id;
  std::string key;
  std::string label;
  nlohmann::json json;
};

// Reads columns by position from kFieldColumns, so the list and these indexes must be changed
// together.
FieldRow field_from(const Statement& row) {
  // Parsing with exceptions switched off gives a discarded value for broken text. Such a column is
  // then shown as an empty list or object, and the field can still be read.
  auto parsed = [](const std::string& text, nlohmann::json fallback) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    return value.is_discarded() ? fallback : value;
  };
  // Values follow the order of the struct's members, not of the columns: package_id is column 2
  // and comes before document_id, which is column 1.
  FieldRow f{row.int_at(0), row.int_at(2), row.text_at(1), row.text_at(3), row.text_at(4), {}};
  f.json = {{"documentId", f.document_id},
            {"fieldKey", f.key},
            {"label", f.label},
            {"fieldType", row.text_at(5)},
            {"required", row.int_at(6) != 0},
            {"sensitive", row.int_at(7) != 0},
            {"placeholder", nullable(row.optional_text_at(8))},
            {"helpText", nullable(row.optional_text_at(9))},
            {"options", parsed(row.text_at(10), nlohmann::json::array())},
            {"validationRules", parsed(row.text_at(11), nlohmann::json::object())},
            {"sortOrder", row.int_at(12)},
            {"status", row.text_at(13)}};
  return f;
}

// The counterpart of load_package for fields, with the same rule: the condition is fixed text and
// the value goes in key.
ApiResult<FieldRow> find_field(Database& db, std::string_view where, const SqlValue& key) {
  auto row = db.prepare(std::string("SELECT ") + kFieldColumns + " FROM package_fields f WHERE " +
                        std::string(where));
  if (!row)
    return std::unexpected(internal(row.error()));
  std::visit([&](const auto& v) { row->bind(1, v); }, key);
  if (!row->step()) {
    if (!row->error().empty())
      return std::unexpected(internal(row->error()));
    return std::unexpected(
        make_error(404, "CATALOG_PACKAGE_FIELD_NOT_FOUND", "套餐字段不存在或已被删除"));
  }
  return field_from(*row);
}

// Returns all fields of a package, disabled ones included. Fields with equal sort_order fall back
// to row id, which keeps the result the same from one call to the next.
ApiResult<std::vector<FieldRow>> fields_of(Database& db, int64_t package_id) {
  auto rows = db.prepare(std::string("SELECT ") + kFieldColumns +
                         " FROM package_fields f WHERE f.package_id = ?1 ORDER BY f.sort_order, "
                         "f.id");
  if (!rows)
    return std::unexpected(internal(rows.error()));
  rows->bind(1, package_id);
  std::vector<FieldRow> out;
  while (rows->step())
    out.push_back(field_from(*rows));
  if (!rows->error().empty())
    return std::unexpected(internal(rows->error()));
  return out;
}

// A checked field body, ready to be bound. Create and update share it, and absent optional members
// mean different things to each.
struct FieldInput {
  std::string key;
  std::string label;
  std::string type;
  bool required = false;
  bool sensitive = false;
  std::optional<std::string> placeholder;
  std::optional<std::string> help_text;
  nlohmann::json options = nlohmann::json::array();
  // Kept as serialized text, unlike options, because the size limit is measured on that text and
  // the same text is stored.
  std::string validation_rules = "{}";
  // When absent, create_field uses the number of existing fields and update_field keeps the stored
  // value.
  std::optional<int64_t> sort_order;
};

// Checks single fields first and then the rules that join two of them, such as type with options.
// Those wait until the earlier checks have passed, so one mistake does not bring a second,
// misleading message.
ApiResult<FieldInput> read_field_input(RequestContext& ctx) {
  static const std::array<std::string, 4> kTypes = {"TEXT", "PASSWORD", "SINGLE_SELECT", "IMAGE"};
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  FieldInput in;
  if (auto key = body.text("fieldKey", {.max_chars = 64})) {
    in.key = *key;
    if (!is_field_key(in.key))
      body.refuse("fieldKey", "字段键需以字母开头，仅含字母、数字和下划线，最多 64 位");
  }
  in.label = body.text("label", {.max_chars = 120}).value_or("");
  // The optional is kept beside in.type because a missing or unknown type compares unequal to
  // every name below, which skips the rules for particular types.
  auto type = body.enumeration("fieldType", kTypes);
  in.type = type.value_or("");
  in.required = body.boolean("required", Presence::kOptional).value_or(false);
  in.sensitive = body.boolean("sensitive", Presence::kOptional).value_or(false);
  in.placeholder = body.text("placeholder", {.required = false, .max_chars = 200});
  in.help_text = body.text("helpText", {.required = false, .max_chars = 500});
  in.sort_order = body.integer("sortOrder", 0, kMaxSortOrder, Presence::kOptional);
  // An omitted flag counts as false, so a password field must send sensitive as true explicitly.
  // The value is refused, not corrected.
  if (type == "PASSWORD" && !in.sensitive)
    body.refuse("sensitive", "密码字段必须标记为敏感信息");
  std::vector<FieldOption> options;
  // Lets through one entry more than the limit, so a list that is one too long still reaches
  // options_problem and gets its message.
  if (auto items = body.objects("options", kMaxSelectOptions + 1, Presence::kOptional)) {
    for (auto& item : *items) {
      auto value = item.text("value", {.max_chars = 100});
      auto label = item.text("label", {.max_chars = 100});
      // A half-filled option is left out of both lists. The two grow together: the typed one is
      // for checking, the JSON one for storing.
      if (value && label) {
        options.push_back({*value, *label});
        in.options.push_back({{"value", *value}, {"label", *label}});
      }
    }
    if (type && errors.empty()) {
      if (auto problem = options_problem(*type, options))
        body.refuse("options", *problem);
    }
  } else if (type == "SINGLE_SELECT" && errors.empty()) {
    // Reached only when options was not sent. The other types may omit it and store an empty list.
    body.refuse("options", "单选字段至少需要一个选项");
  }
  if (const auto* rules = body.raw("validationRules")) {
    if (!rules->is_object()) {
      body.refuse("validationRules", "校验规则必须是对象");
    } else {
      // The limit applies to the compact dump in bytes, so spaces in the request do not count and
      // a Chinese character counts as three.
      in.validation_rules = rules->dump();
      if (in.validation_rules.size() > kMaxValidationRulesBytes)
        body.refuse("validationRules", "校验规则不能超过 4 KiB");
    }
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  return in;
}

// The target is the package, not the field, so field changes appear under the package in the audit
// log. The field itself is identified by the before and after values.
AuditEntry field_entry(const PackageRow& p, std::string action, std::string label) {
  AuditEntry entry;
  entry.module = kAuditModule;
  entry.action = std::move(action);
  entry.action_label = std::move(label);
  entry.target = {"CATALOG_PACKAGE", p.name, p.code, p.document_id};
  return entry;
}

// The shared end of creating, editing and switching a field. It reads the field back inside the
// transaction, adds it to the audit entry unless the caller already set an after value, and
// commits. Unlike finish_package it leaves the target alone.
ApiResult<ApiReply> finish_field(RequestContext& ctx, Transaction& tx, int64_t field_id,
                                 AuditEntry entry, int status) {
  auto field = find_field(ctx.db, "f.id = ?1", field_id);
  if (!field)
    return std::unexpected(field.error());
  if (entry.after.is_null())
    entry.after = field->json;
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "writing a package field"); !r)
    return std::unexpected(r.error());
  return reply_with(std::move(field->json), status);
}

ApiResult<ApiReply> list_fields(RequestContext& ctx) {
  // Looked up first so that an unknown package gives a 404; the field query alone would return an
  // empty list for it.
  auto p = find_package(ctx.db, ctx.route.param("packageId"));
  if (!p)
    return std::unexpected(p.error());
  auto fields = fields_of(ctx.db, p->id);
  if (!fields)
    return std::unexpected(fields.error());
  nlohmann::json out = nlohmann::json::array();
  for (auto& field : *fields)
    out.push_back(std::move(field.json));
  return reply_with(std::move(out));
}

// Adds a field to a package, enabled from the start.
ApiResult<ApiReply> create_field(RequestContext& ctx) {
  auto p = find_package(ctx.db, ctx.route.param("packageId"));
  if (!p)
    return std::unexpected(p.error());
  auto in = read_field_input(ctx);
  if (!in)
    return std::unexpected(in.error());
  Transaction tx(ctx.db);
  auto insert = ctx.db.prepare(
      "INSERT INTO package_fields(document_id, package_id, field_key, label, field_type, "
      "required, sensitive, placeholder, help_text, options, validation_rules, sort_order, "
      "status, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
      "COALESCE(?12, (SELECT COUNT(*) FROM package_fields WHERE package_id = ?2)), 'ENABLED', "
      "?13, ?13)");
  if (!insert)
    return std::unexpected(internal(insert.error()));
  insert->bind(1, crypto::uuid_v4()).bind(2, p->id).bind(3, in->key).bind(4, in->label);
  insert->bind(5, in->type).bind(6, int64_t{in->required}).bind(7, int64_t{in->sensitive});
  insert->bind(8, in->placeholder).bind(9, in->help_text).bind(10, in->options.dump());
  insert->bind(11, in->validation_rules);
  // The null lets COALESCE choose the number of fields already present. With three fields numbered
  // 0 to 2 the new one gets 3 and comes last.
  if (in->sort_order)
    insert->bind(12, *in->sort_order);
  else
    insert->bind(12, nullptr);
  insert->bind(13, now_millis());
  if (auto r = insert->run(); !r) {
    // A refused duplicate is reported as a taken key, with the key in the details so the form can
    // point at it.
    if (insert->unique_violation())
      return std::unexpected(make_error(409, "CATALOG_PACKAGE_FIELD_KEY_EXISTS",
                                        "该套餐已有字段键 " + in->key, {{"fieldKey", in->key}}));
    return std::unexpected(internal(r.error()));
  }
  int64_t id = ctx.db.last_insert_id();
  return finish_field(ctx, tx, id, field_entry(*p, "CATALOG_PACKAGE_FIELD_CREATE", "新建套餐字段"),
                      201);
}

// The field and the package it belongs to, from the path's `fieldId`.
ApiResult<std::pair<FieldRow, PackageRow>> field_and_package(RequestContext& ctx) {
  // The route names only the field, so the package is found through the row's package_id. The
  // handlers need it for the audit target.
  auto field = find_field(ctx.db, "f.document_id = ?1", std::string(ctx.route.param("fieldId")));
  if (!field)
    return std::unexpected(field.error());
  auto p = load_package(ctx.db, "p.id = ?1", field->package_id);
  if (!p)
    return std::unexpected(p.error());
  return std::pair{std::move(*field), std::move(*p)};
}

ApiResult<ApiReply> update_field(RequestContext& ctx) {
  auto found = field_and_package(ctx);
  if (!found)
    return std::unexpected(found.error());
  // These names refer into found, which therefore has to stay alive until the handler returns.
  auto& [field, p] = *found;
  auto in = read_field_input(ctx);
  if (!in)
    return std::unexpected(in.error());
  // Compared exactly, with no change of case, unlike package codes: "gameAccount" and
  // "GameAccount" are different keys.
  if (in->key != field.key) {
    FieldErrors errors;
    errors.add({"fieldKey"}, "字段键创建后不可修改");
    return std::unexpected(errors.to_error());
  }
  Transaction tx(ctx.db);
  auto update = ctx.db.prepare(
      "UPDATE package_fields SET label = ?2, field_type = ?3, required = ?4, sensitive = ?5, "
      "placeholder = ?6, help_text = ?7, options = ?8, validation_rules = ?9, sort_order = "
      "COALESCE(?10, sort_order), updated_at = ?11 WHERE id = ?1");
  if (!update)
    return std::unexpected(internal(update.error()));
  update->bind(1, field.id).bind(2, in->label).bind(3, in->type).bind(4, int64_t{in->required});
  update->bind(5, int64_t{in->sensitive}).bind(6, in->placeholder).bind(7, in->help_text);
  // Options and rules that were left out arrive as [] and {} and overwrite the stored ones. Of the
  // optional values only sort_order is kept when absent, through COALESCE.
  update->bind(8, in->options.dump()).bind(9, in->validation_rules);
  if (in->sort_order)
    update->bind(10, *in->sort_order);
  else
    update->bind(10, nullptr);
  if (auto r = update->bind(11, now_millis()).run(); !r)
    return std::unexpected(internal(r.error()));
  AuditEntry entry = field_entry(p, "CATALOG_PACKAGE_FIELD_UPDATE", "编辑套餐字段");
  entry.before = field.json;
  return finish_field(ctx, tx, field.id, std::move(entry), 200);
}

ApiResult<ApiReply> change_field_status(RequestContext& ctx) {
  auto found = field_and_package(ctx);
  if (!found)
    return std::unexpected(found.error());
  auto& [field, p] = *found;
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto status = read_status(body);
  auto reason = body.text("reason", {.max_chars = 1000});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (auto r = run(ctx.db, "UPDATE package_fields SET status = ?2, updated_at = ?3 WHERE id = ?1",
                   {field.id, *status, now_millis()});
      !r)
    return std::unexpected(r.error());
  AuditEntry entry = field_entry(p, "CATALOG_PACKAGE_FIELD_STATUS",
                                 *status == "ENABLED" ? "启用套餐字段" : "停用套餐字段");
  entry.reason = *reason;
  // The key is stored with the status because the audit target names only the package. Without it
  // the entry would not say which field was switched.
  entry.before = {{"fieldKey", field.key}, {"status", field.json["status"]}};
  entry.after = {{"fieldKey", field.key}, {"status", *status}};
  return finish_field(ctx, tx, field.id, std::move(entry), 200);
}

// Sets new sort orders for a package's fields in one transaction and returns the fields in their
// new order.
ApiResult<ApiReply> reorder_fields(RequestContext& ctx) {
  auto p = find_package(ctx.db, ctx.route.param("packageId"));
  if (!p)
    return std::unexpected(p.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  std::vector<FieldPosition> items;
  if (auto list = body.objects("items", 1000)) {
    for (auto& item : *list) {
      auto id = item.text("fieldId", {.max_chars = 64});
      auto order = item.integer("sortOrder", 0, kMaxSortOrder);
      if (id && order)
        items.push_back({*id, *order});
    }
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Holds the order before the change. It serves twice: for the check of the submitted ids and
  // later for the before value of the audit entry.
  auto stored = fields_of(ctx.db, p->id);
  if (!stored)
    return std::unexpected(stored.error());
  std::vector<std::string> ids;
  for (const auto& field : *stored)
    ids.push_back(field.document_id);
  // The ids can be judged only against the stored fields, so this comes after the shape of the
  // body has passed. It still reports as an error on items.
  if (auto problem = reorder_problem(ids, items)) {
    body.refuse("items", *problem);
    return std::unexpected(errors.to_error());
  }
  Transaction tx(ctx.db);
  // The package id in the condition keeps the update to this package's own fields.
  auto update = ctx.db.prepare(
      "UPDATE package_fields SET sort_order = ?3, updated_at = ?4 WHERE package_id = ?1 AND "
      "document_id = ?2");
  if (!update)
    return std::unexpected(internal(update.error()));
  // One time for the whole request, so all fields moved together carry the same updated_at.
  int64_t now = now_millis();
  for (const auto& item : items) {
    if (auto r = update->bind(1, p->id)
                     .bind(2, item.field_id)
                     .bind(3, item.sort_order)
                     .bind(4, now)
                     .run();
        !r)
      return std::unexpected(internal(r.error()));
    update->reset();
  }
  // Read again so the database does the sorting, with row id deciding between equal numbers.
  // Fields a, b, c given 2, 0, 1 come back as b, c, a.
  auto after = fields_of(ctx.db, p->id);
  if (!after)
    return std::unexpected(after.error());
  nlohmann::json out = nlohmann::json::array();
  nlohmann::json order = nlohmann::json::array();
  for (auto& field : *after) {
    order.push_back(field.key);
    out.push_back(std::move(field.json));
  }
  AuditEntry entry = field_entry(*p, "CATALOG_PACKAGE_FIELD_REORDER", "调整套餐字段顺序");
  nlohmann::json before_order = nlohmann::json::array();
  for (const auto& field : *stored)
    before_order.push_back(field.key);
  // The audit entry records the two key sequences and no numbers, which is enough to see what
  // moved.
  entry.before = {{"fieldKeys", before_order}};
  entry.after = {{"fieldKeys", order}};
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "reordering package fields"); !r)
    return std::unexpected(r.error());
  return reply_with(std::move(out));
}

}  // namespace

// Connects each route name to its handler. Handlers that return packages need the file store for
// cover links and get it through a lambda; the others are registered directly. The lambdas hold a
// reference to services.files, so that object must outlive the registry.
void register_package_routes(RouteRegistry& routes, ModuleServices& services) {
  const FileStore& files = services.files;
  routes.add("admin_get_admin_esports_v1_packages",
             {[&files](RequestContext& ctx) { return list_packages(ctx, files); }});
  routes.add("admin_post_admin_esports_v1_packages",
             {[&files](RequestContext& ctx) { return create_package(ctx, files); }});
  routes.add("admin_patch_admin_esports_v1_packages_packageId",
             {[&files](RequestContext& ctx) { return update_package(ctx, files); }});
  routes.add("admin_post_admin_esports_v1_packages_packageId_status",
             {[&files](RequestContext& ctx) { return change_package_status(ctx, files); }});
  routes.add("admin_post_admin_esports_v1_packages_packageId_copy",
             {[&files](RequestContext& ctx) { return copy_package(ctx, files); }});
  routes.add("admin_delete_admin_esports_v1_packages_packageId", {delete_package});
  routes.add("admin_get_admin_esports_v1_packages_packageId_fields", {list_fields});
  routes.add("admin_post_admin_esports_v1_packages_packageId_fields", {create_field});
  routes.add("admin_patch_admin_esports_v1_package_fields_fieldId", {update_field});
  routes.add("admin_post_admin_esports_v1_package_fields_fieldId_status", {change_field_status});
  routes.add("admin_post_admin_esports_v1_packages_packageId_fields_reorder", {reorder_fields});
}

}  // namespace quvo::server::catalogue
