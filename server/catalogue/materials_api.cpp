// The material library's operations: folders, tags, assets and upload slots.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <variant>

#include "catalogue/catalogue_records.h"
#include "catalogue/catalogue_rules.h"
#include "catalogue/materials.h"
#include "catalogue/materials_rules.h"
#include "configuration/configuration_store.h"
#include "crypto.h"
#include "http_types.h"
#include "list_page.h"
#include "schema.h"
#include "versions.h"

namespace quvo::server::catalogue::materials {
namespace {

using nlohmann::json;

// Runs the material library: the folder tree, tags, assets and the direct upload of files.
// create_upload stores a WAITING row and gives the client signed form fields for the object store;
// complete_upload moves an UPLOADED row to VALIDATING and, after the reply, runs validate_upload,
// which makes the asset or marks the row FAILED. Clients follow this through get_upload. Folder
// and asset updates carry an expected version, go through bump_version and are audited in the same
// transaction. Upload slots and public addresses depend on the store origin, a shared string set
// through set_store_origin.
ApiError internal(const std::string& what) {
  return internal_failure("materials: " + what);
}

using Bound = std::variant<std::nullptr_t, int64_t, std::string>;

// Binds values in order to ?1, ?2 and so on; SQLite numbers parameters from 1, hence the start of
// index. A number used twice in the text takes one value. The statement comes back not yet
// stepped, so callers must step or run it and check its error themselves.
ApiResult<Statement> sql(Database& db, std::string_view text, const std::vector<Bound>& values) {
  auto statement = db.prepare(text);
  if (!statement)
    return std::unexpected(internal(statement.error()));
  int index = 1;
  for (const auto& value : values) {
    // visit picks the bind overload for the type held, so a nullptr is bound as such and not as an
    // empty text.
    std::visit([&](const auto& v) { statement->bind(index, v); }, value);
    ++index;
  }
  return std::move(*statement);
}

// For statements whose rows nobody reads. It neither opens nor commits a transaction, so a caller
// whose statements must hold together needs one open.
ApiResult<void> exec(Database& db, std::string_view text, const std::vector<Bound>& values) {
  auto statement = sql(db, text, values);
  if (!statement)
    return std::unexpected(statement.error());
  if (auto r = statement->run(); !r)
    return std::unexpected(internal(r.error()));
  return {};
}

// Absent becomes NULL rather than 0, so a column that points at another table holds a row id or
// nothing.
Bound optional_id(std::optional<int64_t> id) {
  return id ? Bound(*id) : Bound(nullptr);
}
Bound optional_text(const std::optional<std::string>& text) {
  return text ? Bound(*text) : Bound(nullptr);
}
json nullable(const Statement& row, int column) {
  return row.is_null(column) ? json(nullptr) : json(row.int_at(column));
}
json nullable_text(const Statement& row, int column) {
  return row.is_null(column) ? json(nullptr) : json(row.text_at(column));
}
json nullable_time(const Statement& row, int column) {
  return row.is_null(column) ? json(nullptr) : json(iso_time(row.int_at(column)));
}

// A function-local static is made on first use, so the string exists whatever order the program's
// globals are set up in. Nothing locks it, and store_origin hands out a reference to it, so it
// must be set before requests are served.
std::string& origin_slot() {
  static std::string origin;
  return origin;
}

// ---- folders -------------------------------------------------------------------------------

struct Folder {
  int64_t id = 0;
  std::string document_id;
  std::string name;
  // Row id of the parent, or nullopt for a top-level folder.
  std::optional<int64_t> parent;
  int64_t sort_order = 0;
  int64_t version = 1;
};

// A snapshot of the whole table. by_id holds positions in list, not pointers, so the struct can be
// moved, but list must not be reordered after loading. Pointers returned by find last only as long
// as the list they point into.
struct Folders {
  std::vector<Folder> list;  // sibling order
  std::map<int64_t, size_t> by_id;

  const Folder* find(int64_t id) const {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &list[it->second];
  }
  const Folder* find(std::string_view document_id) const {
    for (const auto& folder : list) {
      if (folder.document_id == document_id)
        return &folder;
    }
    return nullptr;
  }
  // Climbs from the folder to its top level and puts each name in front: for C in B in A the text
  // grows from C to B / C to A / B / C. An unknown id gives an empty string. The length limit ends
  // the climb if the parent links ever formed a ring.
  std::string path(int64_t id) const {
    std::string out;
    for (const Folder* at = find(id); at != nullptr && out.size() < 4096;
         at = at->parent ? find(*at->parent) : nullptr)
      out = out.empty() ? at->name : at->name + " / " + out;
    return out;
  }
  // Whether `ancestor` is `id` or lies above it.
  bool within(int64_t id, int64_t ancestor) const {
    // A chain without a ring has at most list.size() folders, so this counter stops a ring without
    // cutting a real chain short.
    size_t steps = 0;
    for (const Folder* at = find(id); at != nullptr && steps <= list.size(); ++steps) {
      if (at->id == ancestor)
        return true;
      at = at->parent ? find(*at->parent) : nullptr;
    }
    return false;
  }
};

// The ORDER BY fixes the order of siblings in the tree, and id settles folders that are equal in
// sort_order and name.
ApiResult<Folders> load_folders(Database& db) {
  auto rows = sql(db,
                  "SELECT id, document_id, name, parent_id, sort_order, version FROM "
                  "material_folders ORDER BY sort_order, name, id",
                  {});
  if (!rows)
    return std::unexpected(rows.error());
  Folders folders;
  while (rows->step()) {
    Folder folder{rows->int_at(0), rows->text_at(1), rows->text_at(2),
                  std::nullopt,    rows->int_at(4),  rows->int_at(5)};
    if (!rows->is_null(3))
      folder.parent = rows->int_at(3);
    // The position is noted before the push, while list.size() is still the index the folder will
    // get.
    folders.by_id[folder.id] = folders.list.size();
    folders.list.push_back(std::move(folder));
  }
  if (!rows->error().empty())
    return std::unexpected(internal(rows->error()));
  return folders;
}

// children is filled only by folder_tree, so the replies of create and update show it empty even
// for a folder that has some.
json folder_json(const Folders& folders, const Folder& folder) {
  const Folder* parent = folder.parent ? folders.find(*folder.parent) : nullptr;
  return {{"documentId", folder.document_id},
          {"name", folder.name},
          {"parentId", parent ? json(parent->document_id) : json(nullptr)},
          {"path", folders.path(folder.id)},
          {"sortOrder", folder.sort_order},
          {"version", folder.version},
          {"children", json::array()}};
}

// Scans the full list at each level for folders with the given parent; nullopt equals nullopt, so
// the first call finds the top-level ones. Depth runs from 0 to 64, and the call at 65 returns an
// empty array, which bounds the recursion.
json folder_tree(const Folders& folders, std::optional<int64_t> parent, int depth) {
  json out = json::array();
  if (depth > 64)
    return out;
  for (const auto& folder : folders.list) {
    if (folder.parent != parent)
      continue;
    json node = folder_json(folders, folder);
    node["children"] = folder_tree(folders, folder.id, depth + 1);
    out.push_back(std::move(node));
  }
  return out;
}

ApiError folder_missing() {
  return make_error(404, "MATERIAL_FOLDER_NOT_FOUND", "素材目录不存在或已被删除");
}

// A folder reference of a body: null, absent or "ROOT" for none; otherwise an existing folder.
std::optional<std::optional<int64_t>> read_folder_ref(Reader& body, const Folders& folders,
                                                      std::string_view name) {
  // Two levels of optional keep the cases apart: an empty outer one means the folder was refused,
  // an outer value with an empty inner one means top level. Callers flatten both with
  // value_or(std::nullopt), so a refusal has to stop them through errors.
  auto text = body.text(name, {.required = false, .max_chars = 64});
  if (!text || *text == "ROOT")
    return std::optional<int64_t>();
  const Folder* folder = folders.find(*text);
  if (folder == nullptr) {
    body.refuse(name, "所选目录不存在");
    return std::nullopt;
  }
  return std::optional<int64_t>(folder->id);
}

// NULL equals nothing in SQL, so a top-level parent is compared as 0 on both sides; otherwise two
// top-level folders of one name would not be found. self keeps a folder from clashing with itself,
// and create passes 0, which SQLite does not give out as an automatic row id. The table has no
// unique constraint for this, so the check belongs in the writer's transaction.
ApiResult<void> check_sibling_name(Database& db, std::optional<int64_t> parent,
                                   const std::string& name, int64_t self) {
  auto same = sql(db,
                  "SELECT 1 FROM material_folders WHERE coalesce(parent_id, 0) = ?1 AND name = ?2 "
                  "AND id <> ?3",
                  {parent.value_or(0), name, self});
  if (!same)
    return std::unexpected(same.error());
  if (same->step())
    return std::unexpected(make_error(409, "MATERIAL_FOLDER_NAME_CONFLICT",
                                      "同级目录下已存在同名文件夹", {{"name", name}}));
  return {};
}

// An audit entry of this area.
AuditEntry make_entry(std::string action, std::string label, std::string type,
                      std::string target_label, std::string business_no, std::string document_id) {
  AuditEntry entry;
  entry.module = kAuditModule;
  entry.action = std::move(action);
  entry.action_label = std::move(label);
  entry.target.type = std::move(type);
  entry.target.label = std::move(target_label);
  entry.target.business_no = std::move(business_no);
  entry.target.document_id = std::move(document_id);
  return entry;
}

AuditEntry folder_entry(const std::string& action, const std::string& label,
                        const std::string& document_id, const std::string& name) {
  return make_entry(action, label, "MATERIAL_FOLDER", name, "", document_id);
}

struct FolderInput {
  std::string name;
  std::optional<int64_t> parent;
  int64_t sort_order = 0;
  int64_t expected_version = 0;
};

// Create and update read the same body; only an update sends expectedVersion. On update the values
// replace the stored ones in full: without parentId the folder moves to the top level, and without
// sortOrder it gets 0.
ApiResult<FolderInput> read_folder_input(RequestContext& ctx, const Folders& folders,
                                         bool versioned) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  FolderInput input;
  input.name = body.text("name", {.max_chars = 80}).value_or("");
  input.parent = read_folder_ref(body, folders, "parentId").value_or(std::nullopt);
  input.sort_order =
      body.integer("sortOrder", -kMaxSortOrder, kMaxSortOrder, Presence::kOptional).value_or(0);
  if (versioned)
    input.expected_version = body.version("expectedVersion").value_or(0);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  return input;
}

ApiResult<ApiReply> list_folders(RequestContext& ctx) {
  auto folders = load_folders(ctx.db);
  if (!folders)
    return std::unexpected(folders.error());
  return reply_with(folder_tree(*folders, std::nullopt, 0));
}

ApiResult<ApiReply> create_folder(RequestContext& ctx) {
  auto folders = load_folders(ctx.db);
  if (!folders)
    return std::unexpected(folders.error());
  auto input = read_folder_input(ctx, *folders, false);
  if (!input)
    return std::unexpected(input.error());
  Transaction tx(ctx.db);
  if (auto r = check_sibling_name(ctx.db, input->parent, input->name, 0); !r)
    return std::unexpected(r.error());
  std::string document_id = crypto::uuid_v4();
  int64_t now = now_millis();
  if (auto r = exec(ctx.db,
                    "INSERT INTO material_folders(document_id, name, parent_id, sort_order, "
                    "version, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, 1, ?5, ?5)",
                    {document_id, input->name, optional_id(input->parent), input->sort_order, now});
      !r)
    return std::unexpected(r.error());
  // Read again on the same connection, so the uncommitted row is included: the path comes from the
  // stored tree, and the dereferenced find below has a folder to return.
  auto after = load_folders(ctx.db);
  if (!after)
    return std::unexpected(after.error());
  json data = folder_json(*after, *after->find(document_id));
  AuditEntry entry =
      folder_entry("MATERIAL_FOLDER_CREATE", "新建素材目录", document_id, input->name);
  entry.after = {{"name", input->name}, {"path", data["path"]}, {"sortOrder", input->sort_order}};
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "creating a folder"); !r)
    return std::unexpected(r.error());
  return reply_with(std::move(data), 201);
}

// Gives bump_version the table, its key column and the errors for a stale version and a missing
// row.
constexpr VersionedTable kFolderTable{"material_folders", "id", "MATERIAL_FOLDER_VERSION_CONFLICT",
                                      "MATERIAL_FOLDER_NOT_FOUND", "素材目录不存在或已被删除"};
constexpr VersionedTable kAssetTable{"material_assets", "id", "MATERIAL_ASSET_VERSION_CONFLICT",
                                     "MATERIAL_ASSET_NOT_FOUND", "素材不存在或已被删除"};

ApiResult<ApiReply> update_folder(RequestContext& ctx) {
  auto folders = load_folders(ctx.db);
  if (!folders)
    return std::unexpected(folders.error());
  // Points into folders, the state before the change, from which the audit entry takes the old
  // name and path. The reload goes into a separate object, so the pointer stays valid.
  const Folder* folder = folders->find(ctx.route.param("folderId"));
  if (folder == nullptr)
    return std::unexpected(folder_missing());
  auto input = read_folder_input(ctx, *folders, true);
  if (!input)
    return std::unexpected(input.error());
  // Climbs from the wanted parent; if this folder is met, it would end up below itself. With A
  // above B above C, moving A under C climbs C, B, A and is refused, while moving C under A climbs
  // only A and is allowed. A folder named as its own parent is caught too. A ring would vanish
  // from folder_tree, which starts at the top-level folders.
  if (input->parent && folders->within(*input->parent, folder->id)) {
    return std::unexpected(
        make_error(409, "MATERIAL_FOLDER_CYCLE", "不能把文件夹移动到它自己或它的子目录下"));
  }
  Transaction tx(ctx.db);
  if (auto r = check_sibling_name(ctx.db, input->parent, input->name, folder->id); !r)
    return std::unexpected(r.error());
  // Comes before the UPDATE, which does not touch the version column itself, so a stale version
  // ends the request before fields change.
  auto version = bump_version(ctx.db, kFolderTable, folder->id, input->expected_version);
  if (!version)
    return std::unexpected(version.error());
  if (auto r = exec(
          ctx.db,
          "UPDATE material_folders SET name = ?2, parent_id = ?3, sort_order = ?4, "
          "updated_at = ?5 WHERE id = ?1",
          {folder->id, input->name, optional_id(input->parent), input->sort_order, now_millis()});
      !r)
    return std::unexpected(r.error());
  auto after = load_folders(ctx.db);
  if (!after)
    return std::unexpected(after.error());
  json data = folder_json(*after, *after->find(folder->document_id));
  AuditEntry entry =
      folder_entry("MATERIAL_FOLDER_UPDATE", "编辑素材目录", folder->document_id, input->name);
  entry.before = {{"name", folder->name},
                  {"path", folders->path(folder->id)},
                  {"sortOrder", folder->sort_order}};
  entry.after = {{"name", input->name}, {"path", data["path"]}, {"sortOrder", input->sort_order}};
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "updating a folder"); !r)
    return std::unexpected(r.error());
  return reply_with(std::move(data));
}

ApiResult<ApiReply> delete_folder(RequestContext& ctx) {
  auto folders = load_folders(ctx.db);
  if (!folders)
    return std::unexpected(folders.error());
  const Folder* folder = folders->find(ctx.route.param("folderId"));
  if (folder == nullptr)
    return std::unexpected(folder_missing());
  Transaction tx(ctx.db);
  // Counted inside the transaction of the DELETE. The query does not look at status, so archived
  // assets hold the folder too until they are moved or purged.
  auto used = sql(ctx.db,
                  "SELECT (SELECT COUNT(*) FROM material_folders WHERE parent_id = ?1), "
                  "(SELECT COUNT(*) FROM material_assets WHERE folder_id = ?1)",
                  {folder->id});
  if (!used)
    return std::unexpected(used.error());
  if (!used->step())
    return std::unexpected(internal(used->error()));
  if (used->int_at(0) > 0 || used->int_at(1) > 0) {
    return std::unexpected(make_error(409, "MATERIAL_FOLDER_NOT_EMPTY",
                                      "文件夹内仍有子目录或素材，无法删除",
                                      {{"folders", used->int_at(0)}, {"assets", used->int_at(1)}}));
  }
  if (auto r = exec(ctx.db, "DELETE FROM material_folders WHERE id = ?1", {folder->id}); !r)
    return std::unexpected(r.error());
  AuditEntry entry =
      folder_entry("MATERIAL_FOLDER_DELETE", "删除素材目录", folder->document_id, folder->name);
  entry.before = {{"name", folder->name}, {"path", folders->path(folder->id)}};
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "deleting a folder"); !r)
    return std::unexpected(r.error());
  return reply_with(nullptr);
}

// ---- tags ----------------------------------------------------------------------------------

ApiResult<ApiReply> list_tags(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  int64_t limit = query.integer("limit", 1, 100, Presence::kOptional).value_or(50);
  auto text = query.text("query", {.required = false, .max_chars = 30});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // One statement serves both cases: a NULL ?1 makes the first test true and lets each tag through
  // up to the limit, otherwise LIKE filters. An empty query text counts as none.
  auto rows = sql(ctx.db,
                  "SELECT document_id, name FROM material_tags WHERE ?1 IS NULL OR name LIKE ?1 "
                  "ESCAPE '\\' ORDER BY name LIMIT ?2",
                  {text && !text->empty() ? Bound(like_contains(*text)) : Bound(nullptr), limit});
  if (!rows)
    return std::unexpected(rows.error());
  json out = json::array();
  while (rows->step())
    out.push_back({{"documentId", rows->text_at(0)}, {"name", rows->text_at(1)}});
  if (!rows->error().empty())
    return std::unexpected(internal(rows->error()));
  return reply_with(std::move(out));
}

// Tags are made on first use; the asset keeps them in the order given.
ApiResult<void> set_tags(Database& db, int64_t asset_id, const std::vector<std::string>& tags) {
  // Old links go first, since the order may have changed; the tag rows stay, as other assets may
  // use them. This belongs in the caller's transaction, or a failure further down would leave the
  // asset with part of its tags.
  if (auto r = exec(db, "DELETE FROM material_asset_tags WHERE asset_id = ?1", {asset_id}); !r)
    return r;
  int64_t position = 0;
  for (const auto& tag : tags) {
    // For a known name DO NOTHING keeps the existing row and its document id, and the fresh UUID
    // is dropped.
    if (auto r = exec(db,
                      "INSERT INTO material_tags(document_id, name) VALUES(?1, ?2) "
                      "ON CONFLICT(name) DO NOTHING",
                      {crypto::uuid_v4(), tag});
        !r)
      return r;
    // The tag is looked up by name, so it does not matter whether its row is new. position rises
    // even for a repeat that is ignored: a, b, a stores a at 0 and b at 1.
    if (auto r = exec(db,
                      "INSERT OR IGNORE INTO material_asset_tags(asset_id, tag_id, position) "
                      "SELECT ?1, id, ?3 FROM material_tags WHERE name = ?2",
                      {asset_id, tag, position++});
        !r)
      return r;
  }
  return {};
}

// nullopt covers both absent and refused tags. The refusal is also put on the body, so callers
// must check errors before they read nullopt as no tags given.
std::optional<std::vector<std::string>> read_tags(Reader& body, Presence presence) {
  auto raw = body.texts("tags", 50, {.required = false, .max_chars = 200}, presence);
  if (!raw)
    return std::nullopt;
  auto tags = normalise_tags(*raw);
  if (!tags) {
    body.refuse("tags", tags.error());
    return std::nullopt;
  }
  return *tags;
}

// ---- assets --------------------------------------------------------------------------------

constexpr const char* kAssetColumns =
    "a.id, a.document_id, a.asset_no, a.title, a.description, a.original_filename, a.extension, "
    "a.kind, a.mime_type, a.size_bytes, a.width, a.height, a.duration_seconds, a.codec, a.sha256, "
    "a.status, a.is_public, a.public_token, a.published_at, a.reference_count, a.folder_id, "
    "a.created_at, a.updated_at, a.archived_at, a.version, "
    "coalesce((SELECT u.lastname || u.firstname FROM admin_users u WHERE u.id = a.created_by), "
    "'系统'), "
    "(SELECT json_group_array(json_object('documentId', t.document_id, 'name', t.name)) FROM "
    "(SELECT t.document_id, t.name FROM material_asset_tags x JOIN material_tags t ON t.id = "
    "x.tag_id WHERE x.asset_id = a.id ORDER BY x.position) t), a.file_id";

// What handlers need for decisions and audit, next to data, the full JSON for the client. It is a
// snapshot: after an UPDATE the asset must be fetched again, as update_asset and
// change_asset_status do.
struct AssetState {
  int64_t id = 0;
  std::string document_id;
  std::string title;
  std::string asset_no;
  std::string status;
  bool is_public = false;
  // Document id of the stored file, from which access_url gets a signed address. It is not part of
  // data, so replies do not show it.
  std::string file_id;
  json data;
};

// Null while the store is off, though the asset itself stays public.
json public_url(const std::string& token) {
  if (token.empty() || store_origin().empty())
    return nullptr;
  return store_origin() + "/materials/" + token;
}

// The numbers are positions in kAssetColumns, among them 15 status, 16 is_public, 20 folder_id, 24
// version, 25 creator and 26 tags; find_asset also reads 27, file_id. A column added in the middle
// shifts the later numbers in both places.
json asset_json(const Folders& folders, const Statement& row) {
  json folder = nullptr;
  if (!row.is_null(20)) {
    if (const Folder* f = folders.find(row.int_at(20)))
      folder = {{"documentId", f->document_id}, {"name", f->name}, {"path", folders.path(f->id)}};
  }
  // publicUrl needs both this flag and status ACTIVE, so archiving hides the address while flag
  // and token stay stored for a restore. sizeBytes goes out as text, the form create_upload takes
  // in.
  bool is_public = row.int_at(16) != 0;
  // Holds the JSON array SQLite built. With exceptions off, bad text gives a discarded value,
  // which is_array below turns into an empty list instead of failing the whole asset.
  json tags = json::parse(row.text_at(26), nullptr, false);
  return {{"documentId", row.text_at(1)},
          {"assetNo", row.text_at(2)},
          {"title", row.text_at(3)},
          {"description", nullable_text(row, 4)},
          {"originalFilename", row.text_at(5)},
          {"extension", row.text_at(6)},
          {"kind", row.text_at(7)},
          {"mimeType", row.text_at(8)},
          {"sizeBytes", std::to_string(row.int_at(9))},
          {"width", nullable(row, 10)},
          {"height", nullable(row, 11)},
          {"durationSeconds", nullable(row, 12)},
          {"codec", nullable_text(row, 13)},
          {"sha256", row.text_at(14)},
          {"status", row.text_at(15)},
          {"isPublic", is_public},
          {"publicUrl",
           is_public && row.text_at(15) == "ACTIVE" ? public_url(row.text_at(17)) : json(nullptr)},
          {"publishedAt", is_public ? nullable_time(row, 18) : json(nullptr)},
          {"referenceCount", row.int_at(19)},
          {"folder", folder},
          {"tags", tags.is_array() ? tags : json::array()},
          {"createdBy", {{"name", row.text_at(25)}}},
          {"createdAt", iso_time(row.int_at(21))},
          {"updatedAt", iso_time(row.int_at(22))},
          {"archivedAt", nullable_time(row, 23)},
          {"version", row.int_at(24)}};
}

// key holds one value: a row id as int64_t when by_row_id is true, otherwise the document id as
// text. Inside an open transaction on the same connection it sees that transaction's own changes,
// which the writers use for their replies and audit entries.
ApiResult<AssetState> find_asset(Database& db, const std::vector<Bound>& key, bool by_row_id) {
  auto folders = load_folders(db);
  if (!folders)
    return std::unexpected(folders.error());
  auto row = sql(db,
                 std::string("SELECT ") + kAssetColumns + " FROM material_assets a WHERE " +
                     (by_row_id ? "a.id = ?1" : "a.document_id = ?1"),
                 key);
  if (!row)
    return std::unexpected(row.error());
  if (!row->step()) {
    if (!row->error().empty())
      return std::unexpected(internal(row->error()));
    return std::unexpected(make_error(404, "MATERIAL_ASSET_NOT_FOUND", "素材不存在或已被删除"));
  }
  return AssetState{row->int_at(0),   row->text_at(1),           row->text_at(3),
                    row->text_at(2),  row->text_at(15),          row->int_at(16) != 0,
                    row->text_at(27), asset_json(*folders, *row)};
}

ApiResult<AssetState> find_asset(Database& db, std::string_view document_id) {
  return find_asset(db, {std::string(document_id)}, false);
}

AuditEntry asset_entry(const AssetState& asset, const std::string& action,
                       const std::string& label) {
  return make_entry(action, label, "MATERIAL_ASSET", asset.title, asset.asset_no,
                    asset.document_id);
}

// Keeps the fields a user can edit plus status and version, and leaves out the file facts that
// update_asset does not touch.
json audit_view(const json& asset) {
  return {{"title", asset["title"]},       {"description", asset["description"]},
          {"folder", asset["folder"]},     {"tags", asset["tags"]},
          {"isPublic", asset["isPublic"]}, {"status", asset["status"]},
          {"version", asset["version"]}};
}

ApiResult<ApiReply> list_assets(RequestContext& ctx) {
  static const std::array<SortKey, 1> kSorts{{{"createdAt", "a.created_at", "a.id"}}};
  static const std::array<std::string, 6> kKinds{"IMAGE", "VIDEO", "AUDIO",
                                                 "PDF",   "TEXT",  "UNKNOWN"};
  static const std::array<std::string, 2> kStatuses{"ACTIVE", "ARCHIVED"};
  auto folders = load_folders(ctx.db);
  if (!folders)
    return std::unexpected(folders.error());
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto request = read_list_request(query, kSorts, "createdAt:desc");
  auto folder = query.text("folderId", {.required = false, .max_chars = 64});
  auto kind = query.enumeration("kind", kKinds, Presence::kOptional);
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  auto text = query.text("query", {.required = false, .max_chars = 120});
  auto tag = query.text("tags", {.required = false, .max_chars = 30});
  // ROOT asks for assets in no folder, an id for assets directly in that folder without its
  // subfolders, and no folderId for assets from all folders. An unknown id is a field error, not
  // an empty page.
  const Folder* chosen = nullptr;
  if (folder && *folder != "ROOT") {
    chosen = folders->find(*folder);
    if (chosen == nullptr)
      query.refuse("folderId", "所选目录不存在");
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kAssetColumns, "FROM material_assets a");
  if (folder && *folder == "ROOT")
    list.where("a.folder_id IS NULL", {});
  else if (chosen != nullptr)
    list.where("a.folder_id = ?", {chosen->id});
  if (kind)
    list.where("a.kind = ?", {*kind});
  if (status)
    list.where("a.status = ?", {*status});
  // The text has three ? marks, one per searched column, so the same pattern is passed three
  // times.
  if (text && !text->empty()) {
    std::string like = like_contains(*text);
    list.where(
        "(a.title LIKE ? ESCAPE '\\' OR a.original_filename LIKE ? ESCAPE '\\' OR a.asset_no "
        "LIKE ? ESCAPE '\\')",
        {like, like, like});
  }
  if (tag && !tag->empty()) {
    list.where(
        "EXISTS(SELECT 1 FROM material_asset_tags x JOIN material_tags t ON t.id = x.tag_id "
        "WHERE x.asset_id = a.id AND t.name = ?)",
        {*tag});
  }
  // No further query per row is needed: the folders were loaded once above, and tags and creator
  // come with the row.
  const Folders& known = *folders;
  auto page =
      list.run(ctx.db, *request, [&known](const Statement& row) { return asset_json(known, row); });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

ApiResult<ApiReply> get_asset(RequestContext& ctx) {
  auto asset = find_asset(ctx.db, ctx.route.param("assetId"));
  if (!asset)
    return std::unexpected(asset.error());
  return reply_with(std::move(asset->data));
}

ApiResult<ApiReply> update_asset(RequestContext& ctx) {
  auto asset = find_asset(ctx.db, ctx.route.param("assetId"));
  if (!asset)
    return std::unexpected(asset.error());
  auto folders = load_folders(ctx.db);
  if (!folders)
    return std::unexpected(folders.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.version("expectedVersion");
  // Read only when sent, so leaving title out is no error; coalesce in the UPDATE then keeps the
  // old one.
  std::optional<std::string> title;
  if (body.has("title"))
    title = body.text("title", {.max_chars = 120});
  // A member left out and one sent as null both read as nullopt, so presence is taken from the raw
  // JSON. Left out keeps the stored value, while null clears the description or takes the asset
  // out of its folder. The flags reach the UPDATE as ?3 and ?5.
  bool description_given = ctx.json.is_object() && ctx.json.contains("description");
  auto description = body.text("description", {.required = false, .max_chars = 2000});
  bool folder_given = ctx.json.is_object() && ctx.json.contains("folderId");
  auto folder = read_folder_ref(body, *folders, "folderId");
  auto tags = read_tags(body, Presence::kOptional);
  auto is_public = body.boolean("isPublic", Presence::kOptional);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  auto version = bump_version(ctx.db, kAssetTable, asset->id, *expected);
  if (!version)
    return std::unexpected(version.error());
  int64_t now = now_millis();
  // An empty text is stored as NULL, the same as a null in the body.
  if (description && description->empty())
    description.reset();
  // Without isPublic the present state is written back. The CASEs read the old row: a first
  // publication sets token and time, an asset already public keeps its time, and unpublishing
  // clears the time but keeps the token. Publishing again thus gives the old address with a new
  // time. The random token, 16 bytes as 32 hex digits, is used only if the row has none.
  bool publish = is_public.value_or(asset->is_public);
  if (auto r = exec(
          ctx.db,
          "UPDATE material_assets SET title = coalesce(?2, title), "
          "description = CASE WHEN ?3 THEN ?4 ELSE description END, "
          "folder_id = CASE WHEN ?5 THEN ?6 ELSE folder_id END, is_public = ?7, "
          "public_token = CASE WHEN ?7 AND public_token IS NULL THEN ?8 ELSE public_token END, "
          "published_at = CASE WHEN ?7 AND is_public = 0 THEN ?9 WHEN ?7 THEN published_at "
          "ELSE NULL END, updated_at = ?9 WHERE id = ?1",
          {asset->id, optional_text(title), int64_t{description_given}, optional_text(description),
           int64_t{folder_given}, optional_id(folder.value_or(std::nullopt)), int64_t{publish},
           crypto::hex(crypto::random_bytes(16)), now});
      !r)
    return std::unexpected(r.error());
  // An empty list removes all tags; an absent one leaves them as they are.
  if (tags) {
    if (auto r = set_tags(ctx.db, asset->id, *tags); !r)
      return std::unexpected(r.error());
  }
  auto after = find_asset(ctx.db, asset->document_id);
  if (!after)
    return std::unexpected(after.error());
  AuditEntry entry = asset_entry(*after, "MATERIAL_ASSET_UPDATE", "编辑素材信息");
  entry.before = audit_view(asset->data);
  entry.after = audit_view(after->data);
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "updating an asset"); !r)
    return std::unexpected(r.error());
  return reply_with(std::move(after->data));
}

ApiResult<ApiReply> change_asset_status(RequestContext& ctx, bool archive) {
  auto asset = find_asset(ctx.db, ctx.route.param("assetId"));
  if (!asset)
    return std::unexpected(asset.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // The state the asset must be in now: ACTIVE to archive, ARCHIVED to restore.
  const char* from = archive ? "ACTIVE" : "ARCHIVED";
  Transaction tx(ctx.db);
  // Tested before the state, so a client with an old page gets the version conflict and not the
  // state conflict. The state refusal below returns without a commit, so the raised version is not
  // committed with it.
  auto version = bump_version(ctx.db, kAssetTable, asset->id, *expected);
  if (!version)
    return std::unexpected(version.error());
  if (asset->status != from) {
    return std::unexpected(
        make_error(409, "MATERIAL_ASSET_STATE_CONFLICT",
                   archive ? "素材已归档，无需重复归档" : "素材当前为可用状态，无需恢复",
                   {{"status", asset->status}}));
  }
  int64_t now = now_millis();
  // archived_at starts the clock for purge_archived. A restore sets it to NULL, so a later archive
  // starts the full period again.
  if (auto r = exec(ctx.db,
                    "UPDATE material_assets SET status = ?2, archived_at = ?3, updated_at = ?4 "
                    "WHERE id = ?1",
                    {asset->id, std::string(archive ? "ARCHIVED" : "ACTIVE"),
                     archive ? Bound(now) : Bound(nullptr), now});
      !r)
    return std::unexpected(r.error());
  auto after = find_asset(ctx.db, asset->document_id);
  if (!after)
    return std::unexpected(after.error());
  AuditEntry entry =
      asset_entry(*after, archive ? "MATERIAL_ASSET_ARCHIVE" : "MATERIAL_ASSET_RESTORE",
                  archive ? "归档素材" : "恢复素材");
  entry.before = {{"status", asset->status}};
  entry.after = {{"status", after->status}};
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "changing an asset's status"); !r)
    return std::unexpected(r.error());
  ApiReply reply = reply_with(std::move(after->data));
  return reply;
}

ApiResult<ApiReply> access_url(RequestContext& ctx, const FileStore& files) {
  static const std::array<std::string, 3> kVariants{"original", "thumbnail", "preview"};
  auto asset = find_asset(ctx.db, ctx.route.param("assetId"));
  if (!asset)
    return std::unexpected(asset.error());
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto variant = query.enumeration("variant", kVariants, Presence::kOptional).value_or("original");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // All three names pass the enumeration, but only original is served; the others get their own
  // 422 instead of a field error.
  if (variant != "original") {
    return std::unexpected(make_error(422, "MATERIAL_VARIANT_UNAVAILABLE",
                                      "该素材暂未生成此访问规格", {{"variant", variant}}));
  }
  if (asset->status != "ACTIVE")
    return std::unexpected(
        make_error(409, "MATERIAL_ASSET_ARCHIVED", "已归档素材不提供访问地址，请先恢复"));
  auto origin = link_origin(ctx.http);
  if (!origin)
    return std::unexpected(validation_error("请求的 Host 无效", {"Host"}));
  // Read for the expiresInSeconds of the reply. It is not an argument of signed_access_url, which
  // gets the present time in seconds, hence the division by 1000.
  auto ttl = configuration::live_integer(ctx.db, "FILE_NOTIFICATION", "signedFileUrlTtlSeconds");
  if (!ttl)
    return std::unexpected(internal(ttl.error()));
  auto url = files.signed_access_url(ctx.db, *origin, asset->file_id, now_millis() / 1000);
  if (!url)
    return std::unexpected(url.error());
  return reply_with({{"url", *url}, {"expiresInSeconds", *ttl}, {"variant", variant}});
}

// ---- uploads -------------------------------------------------------------------------------

struct Upload {
  int64_t id = 0;
  std::string document_id;
  // The code here works with WAITING, RECEIVING, UPLOADED, VALIDATING, COMPLETED and FAILED.
  // EXPIRED is worked out when an upload is shown and is not written to the row.
  std::string state;
  std::string file_name;
  std::string mime;
  int64_t size = 0;
  std::string title;
  std::optional<std::string> description;
  // material_uploads has no foreign key on this, so the folder can be deleted while the upload is
  // under way; make_asset allows for that.
  std::optional<int64_t> folder;
  // JSON array text, written by create_upload and parsed again in make_asset.
  std::string tags;
  std::optional<int64_t> created_by;
  // In seconds, as in the upload policy, while created_at in the same table is in milliseconds.
  int64_t expires_at = 0;
  std::optional<int64_t> asset;
  std::optional<std::string> failure_code;
  std::optional<std::string> failure_message;
};

ApiResult<Upload> find_upload(Database& db, std::string_view document_id) {
  auto row = sql(db,
                 "SELECT id, document_id, state, original_filename, declared_mime, size_bytes, "
                 "title, description, folder_id, tags, created_by, expires_at, asset_id, "
                 "failure_code, failure_message FROM material_uploads WHERE document_id = ?1",
                 {std::string(document_id)});
  if (!row)
    return std::unexpected(row.error());
  if (!row->step()) {
    if (!row->error().empty())
      return std::unexpected(internal(row->error()));
    return std::unexpected(make_error(404, "MATERIAL_UPLOAD_NOT_FOUND", "上传任务不存在或已失效"));
  }
  auto id = [&](int column) {
    return row->is_null(column) ? std::optional<int64_t>() : row->int_at(column);
  };
  return Upload{row->int_at(0),
                row->text_at(1),
                row->text_at(2),
                row->text_at(3),
                row->text_at(4),
                row->int_at(5),
                row->text_at(6),
                row->optional_text_at(7),
                id(8),
                row->text_at(9),
                id(10),
                row->int_at(11),
                id(12),
                row->optional_text_at(13),
                row->optional_text_at(14)};
}

bool expired(const Upload& upload, int64_t now_ms) {
  // Only a WAITING upload can expire; in the later states the deadline no longer counts. Scaled to
  // milliseconds, an expires_at of 1000 becomes 1000000: at 1000000 the upload still holds, at
  // 1000001 it has expired.
  return upload.state == "WAITING" && upload.expires_at * 1000 < now_ms;
}

// Uses one fixed domain for policy signatures, so whatever checks the fields must use
// kPolicyDomain as well.
std::string signer_text(const FileStore& files, std::string_view data) {
  return files.mac(kPolicyDomain, data);
}

ApiResult<ApiReply> create_upload(RequestContext& ctx, const FileStore& files) {
  // Tested before the body is read, since without a store there is nowhere to send the file.
  if (store_origin().empty()) {
    return std::unexpected(
        make_error(503, "MATERIAL_STORAGE_UNAVAILABLE", "素材存储服务未启用，暂时无法上传"));
  }
  auto folders = load_folders(ctx.db);
  if (!folders)
    return std::unexpected(folders.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto name = body.text("originalFilename", {.max_chars = 255});
  auto mime = body.text("declaredMimeType", {.max_chars = 100});
  auto size_text = body.text("sizeBytes", {.max_chars = 20});
  auto title = body.text("title", {.max_chars = 120});
  auto description = body.text("description", {.required = false, .max_chars = 2000});
  auto folder = read_folder_ref(body, *folders, "folderId");
  auto tags = read_tags(body, Presence::kOptional);
  std::optional<int64_t> size;
  // A bad or zero number is refused and leaves size empty. The later uses of *size come after the
  // errors check, so they find a value.
  if (size_text) {
    size = parse_decimal_int(*size_text, false);
    if (!size || *size == 0) {
      body.refuse("sizeBytes", "文件大小必须是大于 0 的十进制整数");
      size.reset();
    }
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Type comes before extension and size, because the allowed extensions and the limit both hang
  // on the type. These tests see only what the client declares; validate_upload looks at the file
  // itself. The lower-cased type is the one looked up, put in the policy and stored.
  std::string declared = to_lower(*mime);
  const MaterialType* type = find_material_type(declared);
  if (type == nullptr) {
    return std::unexpected(make_error(422, "MATERIAL_MIME_NOT_ALLOWED",
                                      "该文件格式不在素材中心允许范围内",
                                      {{"mimeType", declared}}));
  }
  std::string extension = extension_of(*name);
  bool extension_fits = false;
  for (auto allowed : type->extensions)
    extension_fits = extension_fits || allowed == extension;
  if (!extension_fits) {
    return std::unexpected(make_error(422, "MATERIAL_EXTENSION_MISMATCH",
                                      "文件扩展名与声明的文件格式不一致",
                                      {{"extension", extension}, {"mimeType", declared}}));
  }
  if (*size > type->max_bytes) {
    return std::unexpected(make_error(413, "MATERIAL_FILE_TOO_LARGE",
                                      "素材文件超过该类型的大小上限",
                                      {{"maxBytes", type->max_bytes}}));
  }
  // upload_id is also the row's document_id, from which the path in quarantine is made, so the
  // signed fields, the row and the file meet through it. The deadline is in seconds.
  UploadPolicy policy{crypto::uuid_v4(), *size, declared,
                      now_millis() / 1000 + kUploadPolicySeconds};
  Transaction tx(ctx.db);
  // Without tags this is an empty array, because the column is NOT NULL.
  json tag_list = tags.value_or(std::vector<std::string>{});
  if (auto r = exec(ctx.db,
                    "INSERT INTO material_uploads(document_id, state, original_filename, "
                    "declared_mime, size_bytes, title, description, folder_id, tags, created_by, "
                    "created_at, expires_at) VALUES(?1, 'WAITING', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                    "?10, ?11)",
                    {policy.upload_id, safe_file_name(*name), declared, *size, *title,
                     description && !description->empty() ? Bound(*description) : Bound(nullptr),
                     optional_id(folder.value_or(std::nullopt)), tag_list.dump(),
                     ctx.actor->user_id, now_millis(), policy.expires_unix});
      !r)
    return std::unexpected(r.error());
  AuditEntry entry = make_entry("MATERIAL_UPLOAD_CREATE", "申请素材直传", "MATERIAL_UPLOAD", *title,
                                "", policy.upload_id);
  entry.after = {{"originalFilename", *name}, {"mimeType", declared}, {"sizeBytes", *size}};
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "creating an upload"); !r)
    return std::unexpected(r.error());
  // The fields are signed after the commit, so a client gets none for a row that was not stored.
  auto sign = [&files](std::string_view data) { return signer_text(files, data); };
  json fields = policy_fields(policy, sign);
  return reply_with({{"uploadId", policy.upload_id},
                     {"url", store_origin() + "/uploads"},
                     {"fields", fields},
                     {"expiresAt", iso_time(policy.expires_unix * 1000)}},
                    201);
}

json upload_json(Database& db, const Upload& upload) {
  // A passed deadline does not change the row, which stays WAITING; EXPIRED is put in only for the
  // answer.
  std::string state = expired(upload, now_millis()) ? "EXPIRED" : upload.state;
  json out = {{"uploadId", upload.document_id},
              {"status", state},
              {"materialAsset", nullptr},
              {"failure", nullptr}};
  // If the asset can no longer be loaded, for instance after a purge, the answer keeps
  // materialAsset null instead of failing.
  if (state == "COMPLETED" && upload.asset) {
    if (auto asset = find_asset(db, {*upload.asset}, true))
      out["materialAsset"] = asset->data;
  }
  // A recorded failure is shown in preference to the general expiry text. An upload with neither
  // keeps failure null.
  if (state == "EXPIRED" && !upload.failure_code)
    out["failure"] = {{"code", "MATERIAL_UPLOAD_EXPIRED"},
                      {"message", "上传凭证已过期，请重新上传"}};
  else if (upload.failure_code)
    out["failure"] = {{"code", *upload.failure_code},
                      {"message", upload.failure_message.value_or("素材校验失败")}};
  return out;
}

ApiResult<ApiReply> get_upload(RequestContext& ctx) {
  auto upload = find_upload(ctx.db, ctx.route.param("uploadId"));
  if (!upload)
    return std::unexpected(upload.error());
  return reply_with(upload_json(ctx.db, *upload));
}

ApiResult<ApiReply> complete_upload(RequestContext& ctx, const FileStore& files,
                                    DatabasePool* pool) {
  auto upload = find_upload(ctx.db, ctx.route.param("uploadId"));
  if (!upload)
    return std::unexpected(upload.error());
  if (expired(*upload, now_millis()))
    return std::unexpected(
        make_error(409, "MATERIAL_UPLOAD_EXPIRED", "上传凭证已过期，请重新上传"));
  if (upload->state == "WAITING" || upload->state == "RECEIVING") {
    return std::unexpected(
        make_error(409, "MATERIAL_UPLOAD_NOT_RECEIVED", "对象存储尚未收到该文件，请先完成直传"));
  }
  // Only a call that finds UPLOADED starts validation. A call in VALIDATING, COMPLETED or FAILED
  // records an audit entry and returns the present status, so a client may repeat the request.
  bool start = upload->state == "UPLOADED";
  Transaction tx(ctx.db);
  if (start) {
    if (auto r = exec(ctx.db,
                      "UPDATE material_uploads SET state = 'VALIDATING' WHERE id = ?1 AND state = "
                      "'UPLOADED'",
                      {upload->id});
        !r)
      return std::unexpected(r.error());
    // Keeps the copy in step with the row, since the audit entry and the reply are built from it.
    upload->state = "VALIDATING";
  }
  AuditEntry entry = make_entry("MATERIAL_UPLOAD_COMPLETE", "确认素材直传", "MATERIAL_UPLOAD",
                                upload->title, "", upload->document_id);
  entry.after = {{"status", upload->state}};
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "completing an upload"); !r)
    return std::unexpected(r.error());
  ApiReply reply = reply_with(upload_json(ctx.db, *upload));
  if (start) {
    std::string id = upload->document_id;
    // Set up after the commit, because validate_upload runs on another connection and must find
    // VALIDATING there. The client does not wait for hashing and asks get_upload for the outcome.
    // ctx is not used inside: the lambda has its own copy of the id and takes a connection from
    // the pool, but files and the pool must still exist when it runs.
    reply.after_reply = [&files, pool, id] {
      if (auto db = pool->connection())
        validate_upload(**db, files, id);
    };
  }
  return reply;
}

// ---- validation ----------------------------------------------------------------------------

class FileSource final : public ByteSource {
 public:
  // Takes the size once by seeking to the end; reads use pread with their own offset, so the moved
  // file position does no harm. A failed open or seek leaves size_ at -1, so ok() must be asked
  // before the source is used.
  explicit FileSource(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      off_t end = ::lseek(fd_, 0, SEEK_END);
      size_ = end < 0 ? -1 : end;
    }
  }
  ~FileSource() override {
    if (fd_ >= 0)
      ::close(fd_);
  }
  // A copy would make two objects close the same descriptor.
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool ok() const { return fd_ >= 0 && size_ >= 0; }
  int64_t size() const override { return size_; }
  std::string read(int64_t offset, size_t count) const override {
    // An offset outside the file gives an empty string, and count is cut at the end: with size 10,
    // offset 8 and count 5, 2 bytes are read.
    if (offset < 0 || offset >= size_)
      return {};
    count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - offset));
    std::string out(count, '\0');
    size_t got = 0;
    // pread may return fewer bytes than asked, so the loop goes on until count is reached. An
    // error or an early end breaks it off, and the string is cut to the bytes got, so callers must
    // look at its length.
    while (got < count) {
      ssize_t n = ::pread(fd_, out.data() + got, count - got, offset + static_cast<off_t>(got));
      if (n <= 0)
        break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
  }

 private:
  int fd_ = -1;
  int64_t size_ = -1;
};

// Hashes in pieces of 1 MiB, so memory use does not grow with the file: 2.5 MiB takes three reads,
// the last of half a MiB. An empty piece before the end means nothing could be read there, and the
// result is nullopt.
std::optional<std::string> digest_of(const FileSource& source) {
  crypto::Sha256Stream hash;
  constexpr size_t kChunk = 1 << 20;
  for (int64_t at = 0; at < source.size(); at += kChunk) {
    std::string chunk = source.read(at, kChunk);
    if (chunk.empty())
      return std::nullopt;
    hash.update(chunk);
  }
  return crypto::hex(hash.finish());
}

// Removes the quarantined file, then marks the row. Both results are dropped, as no request is
// waiting for them; the client learns of the failure from the row.
void fail_upload(Database& db, const Upload& upload, const FileStore& files,
                 const ValidationFailure& failure) {
  ::unlink(files.quarantine_path(upload.document_id).c_str());
  (void)exec(db,
             "UPDATE material_uploads SET state = 'FAILED', failure_code = ?2, failure_message = "
             "?3 WHERE id = ?1",
             {upload.id, failure.code, failure.message});
}

// Writes the stored file, asset row, tags, upload state and audit entry in one transaction.
// asset_no is made from the highest id plus one, padded to eight digits: after 41 comes
// MA00000042, and an empty table starts with MA00000001.
ApiResult<void> make_asset(Database& db, const FileStore& files, const Upload& upload,
                           const MediaFacts& facts, const std::string& sha256,
                           const std::string& path) {
  const MaterialType* type = find_material_type(upload.mime);
  Transaction tx(db);
  // Comes first because its document_id fills the asset's file_id, which is NOT NULL.
  auto stored = files.adopt(db, path, sha256, upload.size, upload.file_name, upload.mime,
                            kFilePurpose, upload.created_by);
  if (!stored)
    return std::unexpected(stored.error());
  // One time serves created_at, updated_at and the audit entry.
  int64_t now = now_millis();
  // The folder may have gone while the file was on its way; the asset is then uncategorised.
  if (auto r = exec(
          db,
          "INSERT INTO material_assets(document_id, asset_no, title, description, "
          "original_filename, extension, kind, mime_type, size_bytes, width, height, "
          "duration_seconds, codec, sha256, status, is_public, reference_count, folder_id, "
          "file_id, created_by, created_at, updated_at, version) VALUES(?1, 'MA' || "
          "printf('%08d', (SELECT coalesce(max(id), 0) + 1 FROM material_assets)), ?2, ?3, ?4, "
          "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 'ACTIVE', 0, 0, (SELECT id FROM "
          "material_folders WHERE id = ?14), ?15, ?16, ?17, ?17, 1)",
          {crypto::uuid_v4(), upload.title, optional_text(upload.description), upload.file_name,
           extension_of(upload.file_name), std::string(type ? type->kind : "UNKNOWN"), upload.mime,
           upload.size, optional_id(facts.width), optional_id(facts.height),
           optional_id(facts.duration_seconds), optional_text(facts.codec), sha256,
           optional_id(upload.folder), stored->document_id, optional_id(upload.created_by), now});
      !r)
    return r;
  // Must be read before set_tags, whose own inserts would change it.
  int64_t asset_id = db.last_insert_id();
  std::vector<std::string> tags;
  // Text that is not a JSON array gives no tags, and entries that are not strings are skipped, so
  // neither keeps the file from becoming an asset.
  json list = json::parse(upload.tags, nullptr, false);
  if (list.is_array()) {
    for (const auto& tag : list) {
      if (tag.is_string())
        tags.push_back(tag.get<std::string>());
    }
  }
  if (auto r = set_tags(db, asset_id, tags); !r)
    return r;
  if (auto r =
          exec(db, "UPDATE material_uploads SET state = 'COMPLETED', asset_id = ?2 WHERE id = ?1",
               {upload.id, asset_id});
      !r)
    return r;
  auto asset = find_asset(db, {asset_id}, true);
  if (!asset)
    return std::unexpected(asset.error());
  AuditEntry entry = asset_entry(*asset, "MATERIAL_ASSET_CREATE", "素材校验入库");
  entry.after = audit_view(asset->data);
  // No RequestContext exists at this point, so the audit context is filled by hand. The upload's
  // document id stands in as request id, which ties the entry to the upload.
  AuditContext system;
  system.at_ms = now;
  system.request_id = upload.document_id;
  if (auto r = record_audit(system, tx, entry); !r)
    return r;
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal(r.error()));
  return {};
}

}  // namespace

void set_store_origin(std::string origin) {
  origin_slot() = std::move(origin);
}

const std::string& store_origin() {
  return origin_slot();
}

void validate_upload(Database& db, const FileStore& files, std::string_view upload_id) {
  auto upload = find_upload(db, upload_id);
  // A further run does nothing once an earlier one has set COMPLETED or FAILED. complete_upload
  // must have committed VALIDATING before this is called.
  if (!upload || upload->state != "VALIDATING")
    return;
  std::string path = files.quarantine_path(upload->document_id);
  FileSource source(path);
  if (!source.ok())
    return fail_upload(db, *upload, files,
                       {"MATERIAL_FILE_MISSING", "隔离区未找到上传的文件，请重新上传"});
  // The cheap tests of presence and size come before media inspection and the hash over the full
  // file. An empty file fails here too, as create_upload refuses a declared size of 0.
  if (source.size() != upload->size)
    return fail_upload(db, *upload, files,
                       {"MATERIAL_SIZE_MISMATCH", "文件大小与申请上传时声明的不一致"});
  // The content is inspected under the declared type, and the width, height, duration and codec
  // found go into the asset row.
  auto facts = inspect_media(upload->mime, source);
  if (!facts)
    return fail_upload(db, *upload, files, facts.error());
  auto digest = digest_of(source);
  if (!digest)
    return fail_upload(db, *upload, files, {"MATERIAL_FILE_MISSING", "读取隔离区文件失败"});
  // The client sees one general message, not the inner error. fail_upload runs after make_asset
  // has returned, so the FAILED mark is not part of the transaction that was given up.
  if (auto r = make_asset(db, files, *upload, *facts, *digest, path); !r)
    fail_upload(db, *upload, files, {"MATERIAL_UPLOAD_FAILED", "素材入库失败，请重新上传"});
}

std::expected<void, std::string> purge_archived(Database& db, int64_t now_ms) {
  Transaction tx(db);
  // The keeping time is 30 days, or 2592000000 ms. The test is strict, so an asset archived
  // exactly that long ago stays until a later run.
  const std::vector<Bound> cutoff{now_ms - kArchiveKeepMs};
  // Links go first, because the subquery finds them through the asset rows. Deleting them here
  // does not count on ON DELETE CASCADE, which SQLite follows only when foreign keys are switched
  // on.
  auto tags = exec(db,
                   "DELETE FROM material_asset_tags WHERE asset_id IN (SELECT id FROM "
                   "material_assets WHERE status = 'ARCHIVED' AND archived_at < ?1)",
                   cutoff);
  // If the first delete failed, its error is passed on and this one does not run.
  auto assets = tags ? exec(db,
                            "DELETE FROM material_assets WHERE status = 'ARCHIVED' AND "
                            "archived_at < ?1",
                            cutoff)
                     : tags;
  if (!assets)
    return std::unexpected(assets.error().message);
  return tx.commit();
}

std::expected<void, std::string> create_schema(Database& db) {
  // IF NOT EXISTS lets this run again on an existing database, but it does not alter a table
  // already there, so a column added here does not reach it. set_tags depends on two of the
  // constraints: ON CONFLICT(name) needs the unique tag name, and OR IGNORE skips repeats through
  // the primary key of material_asset_tags.
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS material_folders (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  parent_id INTEGER REFERENCES material_folders(id),
  sort_order INTEGER NOT NULL DEFAULT 0,
  version INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS material_tags (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS material_assets (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  asset_no TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  description TEXT,
  original_filename TEXT NOT NULL,
  extension TEXT NOT NULL,
  kind TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  width INTEGER,
  height INTEGER,
  duration_seconds INTEGER,
  codec TEXT,
  sha256 TEXT NOT NULL,
  status TEXT NOT NULL,
  is_public INTEGER NOT NULL DEFAULT 0,
  public_token TEXT UNIQUE,
  published_at INTEGER,
  reference_count INTEGER NOT NULL DEFAULT 0,
  folder_id INTEGER REFERENCES material_folders(id),
  file_id TEXT NOT NULL,
  created_by INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  archived_at INTEGER,
  version INTEGER NOT NULL DEFAULT 1);
CREATE INDEX IF NOT EXISTS material_assets_folder ON material_assets(folder_id);
CREATE TABLE IF NOT EXISTS material_asset_tags (
  asset_id INTEGER NOT NULL REFERENCES material_assets(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES material_tags(id),
  position INTEGER NOT NULL,
  PRIMARY KEY(asset_id, tag_id));
CREATE TABLE IF NOT EXISTS material_uploads (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  state TEXT NOT NULL,
  original_filename TEXT NOT NULL,
  declared_mime TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  title TEXT NOT NULL,
  description TEXT,
  folder_id INTEGER,
  tags TEXT NOT NULL DEFAULT '[]',
  created_by INTEGER,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  asset_id INTEGER,
  failure_code TEXT,
  failure_message TEXT);
)sql");
}

void register_routes(RouteRegistry& routes, ModuleServices& services) {
  // The handlers keep a reference to files and a pointer to the pool, so both must outlive the
  // routes.
  const FileStore& files = services.files;
  DatabasePool* pool = &services.pool;
  routes.add("admin_get_admin_esports_v1_material_folders", {list_folders});
  routes.add("admin_post_admin_esports_v1_material_folders", {create_folder});
  routes.add("admin_patch_admin_esports_v1_material_folders_folderId", {update_folder});
  routes.add("admin_delete_admin_esports_v1_material_folders_folderId", {delete_folder});
  routes.add("admin_get_admin_esports_v1_material_tags", {list_tags});
  routes.add("admin_get_admin_esports_v1_material_assets",
             {[pool](RequestContext& ctx) -> ApiResult<ApiReply> {
               auto reply = list_assets(ctx);
               if (reply) {
                 // Listing assets is what sets off the purge here, after the reply, so an overdue
                 // asset can still appear in that list. It uses its own pool connection, and its
                 // result is dropped: after a failure the next listing tries again.
                 reply->after_reply = [pool] {
                   if (auto db = pool->connection())
                     (void)purge_archived(**db, now_millis());
                 };
               }
               return reply;
             }});
  routes.add("admin_get_admin_esports_v1_material_assets_assetId", {get_asset});
  routes.add("admin_patch_admin_esports_v1_material_assets_assetId", {update_asset});
  // Archive and restore share one handler, and the flag picks the direction.
  routes.add("admin_post_admin_esports_v1_material_assets_assetId_archive",
             {[](RequestContext& ctx) { return change_asset_status(ctx, true); }});
  routes.add("admin_post_admin_esports_v1_material_assets_assetId_restore",
             {[](RequestContext& ctx) { return change_asset_status(ctx, false); }});
  routes.add("admin_get_admin_esports_v1_material_assets_assetId_access_url",
             {[&files](RequestContext& ctx) { return access_url(ctx, files); }});
  routes.add("admin_post_admin_esports_v1_material_assets_uploads",
             {[&files](RequestContext& ctx) { return create_upload(ctx, files); }});
  routes.add("admin_post_admin_esports_v1_material_assets_uploads_uploadId_complete",
             {[&files, pool](RequestContext& ctx) { return complete_upload(ctx, files, pool); }});
  routes.add("admin_get_admin_esports_v1_material_assets_uploads_uploadId", {get_upload});
}

// A const at namespace scope is private to its file by default; the extern declaration in
// materials.h makes this one visible to the rest of the program.
const DomainModule kModule{.name = "materials",
                           .create_schema = create_schema,
                           .register_routes = register_routes,
                           .seed_demo = seed_demo};

}  // namespace quvo::server::catalogue::materials
