// A provider's public showcase and the images uploaded for it. A showcase item only shows an
// image uploaded for that very provider: any other stored file (another provider's image, a
// private evidence file) is refused, so nothing private can be published by its id.
#include "accounts/accounts_routes.h"
#include "accounts/provider_capabilities.h"
#include "configuration/dictionary_cache.h"
#include "crypto.h"
#include "file_store.h"
#include "http_types.h"
#include "multipart.h"
#include "schema.h"

namespace quvo::server::accounts {
namespace {

// upload_image stores this text with each picture and check_image demands it back, so both must
// use the same value. Changing it would make pictures stored under the old text fail the check.
constexpr const char* kImagePurpose = "SERVICE_PROVIDER_IMAGE";
// Each limit is 10 << 20, that is 10 × 1,048,576 = 10,485,760. The list goes to the file store
// together with the type that upload_image has sniffed from the bytes.
constexpr UploadType kImageTypes[] = {
    {"image/jpeg", 10 << 20}, {"image/png", 10 << 20}, {"image/webp", 10 << 20}};
const std::vector<std::string> kStatuses = {"VISIBLE", "HIDDEN"};
// Items are listed by ascending sort order, so 0 comes first and this bound comes last.
constexpr int64_t kMaxSortOrder = 1'000'000'000;

ApiError failure(const std::string& what) {
  return internal_failure(what);
}

// The id ties image and item rows to their owner, and the three texts name the provider in audit
// entries.
struct Provider {
  int64_t id = 0;
  std::string document_id;
  std::string provider_no;
  std::string display_name;
};

// The write handlers call this inside their transaction, so the provider they check is the one
// their rows then refer to.
ApiResult<Provider> find_provider(Database& db, std::string_view document_id) {
  auto row = db.prepare(
      "SELECT id, document_id, provider_no, display_name FROM service_providers WHERE "
      "document_id = ?1");
  if (!row)
    return std::unexpected(failure(row.error()));
  // A false step means either that no row matched or that the read failed, and only the error text
  // tells the two apart. A failed read must not be answered as a 404.
  if (!row->bind(1, document_id).step()) {
    if (!row->error().empty())
      return std::unexpected(failure(row->error()));
    return std::unexpected(make_error(404, "SERVICE_PROVIDER_NOT_FOUND", "打手账号不存在"));
  }
  // Columns are read by position, so this order must follow the SELECT above.
  return Provider{row->int_at(0), row->text_at(1), row->text_at(2), row->text_at(3)};
}

// Both snapshots start as null and the handlers fill in what applies: a creation or an upload sets
// only the state after, an update sets both.
AuditEntry showcase_entry(const Provider& provider, std::string action, std::string label) {
  return AuditEntry{.module = "SERVICE_PROVIDER",
                    .action = std::move(action),
                    .action_label = std::move(label),
                    .target = {"SERVICE_PROVIDER", provider.display_name, provider.provider_no,
                               provider.document_id},
                    .reason = "",
                    .before = nullptr,
                    .after = nullptr};
}

// item_json reads these columns by position, so a new one belongs at the end. The names carry the
// alias i, which the FROM clause of each query using them must declare. Columns 0 and 10 are not
// read by item_json.
constexpr const char* kItemColumns =
    "i.id, i.document_id, i.title, i.description, i.image_file_id, i.item_type, i.status, "
    "i.sort_order, i.created_at, i.updated_at, i.provider_id";

// The row must come from a query over kItemColumns and stand on a record, which means its last
// step returned true.
nlohmann::json item_json(const Statement& row, Database& db, const FileStore& files,
                         const std::optional<std::string>& origin) {
  // Short-lived, like every link to a stored file.
  nlohmann::json url = nullptr;
  // Without an origin, or when signing fails, the link stays null and the item is still answered
  // with its file id. One picture without a link therefore does not fail a whole list.
  if (origin) {
    // The link is signed in whole seconds, the unit in which AdminApi later checks it. The integer
    // division drops the rest, so 1,999 ms becomes 1 s.
    if (auto signed_url = files.signed_access_url(db, *origin, row.text_at(4), now_millis() / 1000))
      url = *signed_url;
  }
  return {
      {"documentId", row.text_at(1)},
      {"title", row.text_at(2)},
      {"description", row.is_null(3) ? nlohmann::json(nullptr) : nlohmann::json(row.text_at(3))},
      {"imageFileId", row.text_at(4)},
      {"imageUrl", url},
      {"itemType", row.text_at(5)},
      {"status", row.text_at(6)},
      {"sortOrder", row.int_at(7)},
      {"createdAt", iso_time(row.int_at(8))},
      {"updatedAt", iso_time(row.int_at(9))}};
}

// The write handlers call this before they commit. It reads over the same connection, so it sees
// their uncommitted row and the reply shows what was stored, not what was sent.
ApiResult<nlohmann::json> load_item(RequestContext& ctx, const FileStore& files,
                                    std::string_view document_id) {
  auto row = ctx.db.prepare(std::string("SELECT ") + kItemColumns +
                            " FROM service_provider_showcase_items i WHERE i.document_id = ?1");
  if (!row)
    return std::unexpected(failure(row.error()));
  if (!row->bind(1, document_id).step()) {
    if (!row->error().empty())
      return std::unexpected(failure(row->error()));
    return std::unexpected(
        make_error(404, "SERVICE_PROVIDER_SHOWCASE_NOT_FOUND", "展示项不存在或已删除"));
  }
  return item_json(*row, ctx.db, files, link_origin(ctx.http));
}

// Holds a parsed request body, and in update_showcase also the stored row before the change. An
// empty optional means the request left that field out, and each handler decides what then
// applies.
struct ItemInput {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> image_file_id;
  std::optional<std::string> item_type;
  std::string status;
  int64_t sort_order = 0;
};

// Field errors are gathered and answered together. The creating flag changes one rule only: a new
// item must name its image, while an update may leave it out.
ApiResult<ItemInput> read_item(Database& db, const nlohmann::json& json, bool creating) {
  auto types = configuration::dictionary_values(db, "SERVICE_PROVIDER_SHOWCASE_ITEM_TYPE");
  if (!types)
    return std::unexpected(types.error());
  FieldErrors errors;
  Reader body = Reader::body(json, errors);
  auto title = body.text("title", {.required = true, .max_chars = 120});
  auto description = body.text("description", {.required = false, .max_chars = 1000});
  auto image = body.text("imageFileId", {.required = creating, .max_chars = 64});
  // The allowed types come from the dictionary read above, so they can change with the data and
  // without a change here.
  auto type = body.enumeration("itemType", *types, Presence::kOptional);
  auto status = body.enumeration("status", kStatuses);
  auto sort = body.integer("sortOrder", 0, kMaxSortOrder);
  // The dereferences below depend on this return, because title, status and sort hold a value only
  // when no error was recorded.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  return ItemInput{*title, description, image, type, *status, *sort};
}

// The image must be one uploaded for this provider.
ApiResult<void> check_image(Database& db, const Provider& provider, const std::string& file_id) {
  // The join passes only files that upload_image recorded for this provider. For example, a
  // picture recorded for provider 7 finds its row when checked for 7 and none when checked for 8.
  // The purpose and type conditions must hold as well.
  auto row = db.prepare(
      "SELECT 1 FROM stored_files f JOIN service_provider_images i ON i.file_id = f.id WHERE "
      "f.document_id = ?1 AND i.provider_id = ?2 AND f.purpose = ?3 AND f.mime_type LIKE "
      "'image/%'");
  if (!row)
    return std::unexpected(failure(row.error()));
  if (row->bind(1, file_id).bind(2, provider.id).bind(3, kImagePurpose).step())
    return {};
  // A failed query also ends in a false step. It is answered as an internal failure, so that a
  // database error does not blame the chosen image.
  if (!row->error().empty())
    return std::unexpected(failure(row->error()));
  // An unknown file, another provider's picture and a file of another purpose all end here with
  // the same 422, attached to the imageFileId field.
  FieldErrors errors;
  errors.add({"imageFileId"}, "请使用为该打手上传的图片文件");
  ApiError error = errors.to_error();
  error.status = 422;
  error.code = "SERVICE_PROVIDER_SHOWCASE_IMAGE_INVALID";
  error.message = "展示图片必须是为该打手上传的图片，不能使用其他打手的图片或其他业务文件";
  return std::unexpected(error);
}

// Image and type are passed separately because the input may lack them. Callers give the values
// they settled on, so the audit log shows what the row really holds.
nlohmann::json input_json(const ItemInput& input, const std::string& image,
                          const std::string& type) {
  return {{"title", input.title},
          {"description", input.description ? nlohmann::json(*input.description) : nullptr},
          {"imageFileId", image},
          {"itemType", type},
          {"status", input.status},
          {"sortOrder", input.sort_order}};
}

// ---- handlers ----

ApiResult<ApiReply> list_showcase(RequestContext& ctx, ModuleServices& services) {
  auto provider = find_provider(ctx.db, ctx.route.param("service_providerId"));
  if (!provider)
    return std::unexpected(provider.error());
  // The id breaks ties, so items with the same sort order keep a stable sequence. No status is
  // filtered out, so hidden items are listed too.
  auto rows = ctx.db.prepare(std::string("SELECT ") + kItemColumns +
                             " FROM service_provider_showcase_items i WHERE i.provider_id = ?1 "
                             "ORDER BY i.sort_order, i.id");
  if (!rows)
    return std::unexpected(failure(rows.error()));
  auto origin = link_origin(ctx.http);
  // Starting from an array makes a provider without items answer [] and not null.
  nlohmann::json items = nlohmann::json::array();
  rows->bind(1, provider->id);
  while (rows->step())
    items.push_back(item_json(*rows, ctx.db, services.files, origin));
  // The loop also ends when a read fails. Without this check a list cut short would be answered as
  // complete.
  if (!rows->error().empty())
    return std::unexpected(failure(rows->error()));
  return data_reply(std::move(items));
}

// The body is validated before the transaction opens, so malformed input takes no database
// transaction. Each later refusal returns with the transaction uncommitted, which rolls it back.
ApiResult<ApiReply> create_showcase(RequestContext& ctx, ModuleServices& services) {
  auto input = read_item(ctx.db, ctx.json, true);
  if (!input)
    return std::unexpected(input.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  auto provider = find_provider(ctx.db, ctx.route.param("service_providerId"));
  if (!provider)
    return std::unexpected(provider.error());
  // The file id can be dereferenced here because read_item was told that an item is being created
  // and so required it.
  if (auto r = check_image(ctx.db, *provider, *input->image_file_id); !r)
    return std::unexpected(r.error());
  std::string type = input->item_type.value_or("");
  if (type.empty()) {
    // Without a type the item takes the dictionary's first one.
    auto types = configuration::dictionary_values(ctx.db, "SERVICE_PROVIDER_SHOWCASE_ITEM_TYPE");
    if (!types || types->empty())
      return std::unexpected(make_error(409, "SERVICE_PROVIDER_SHOWCASE_TYPE_MISSING",
                                        "展示项类型字典为空，请先维护字典"));
    type = types->front();
  }
  std::string document_id = crypto::uuid_v4();
  int64_t now = now_millis();
  // Parameter ?9 is used twice, so a new item has equal creation and update times from one reading
  // of the clock.
  auto insert = ctx.db.prepare(
      "INSERT INTO service_provider_showcase_items(document_id, provider_id, title, "
      "description, image_file_id, item_type, status, sort_order, created_at, updated_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)");
  if (!insert)
    return std::unexpected(failure(insert.error()));
  insert->bind(1, document_id).bind(2, provider->id).bind(3, input->title);
  insert->bind(4, input->description).bind(5, *input->image_file_id).bind(6, type);
  insert->bind(7, input->status).bind(8, input->sort_order).bind(9, now);
  if (auto r = insert->run(); !r)
    return std::unexpected(failure(r.error()));
  auto item = load_item(ctx, services.files, document_id);
  if (!item)
    return std::unexpected(item.error());
  // The entry records the type finally chosen, which may be the dictionary's first one, and adds
  // the new document id that the input could not contain.
  AuditEntry entry = showcase_entry(*provider, "SERVICE_PROVIDER_SHOWCASE_CREATE", "新增打手展示");
  entry.after = input_json(*input, *input->image_file_id, type);
  entry.after["documentId"] = document_id;
  return committed(ctx, tx, entry, std::move(*item), 201);
}

// The route names only the item. Its provider is found through the stored row, so a new image is
// checked against the item's real owner and not against one named by the caller.
ApiResult<ApiReply> update_showcase(RequestContext& ctx, ModuleServices& services) {
  auto input = read_item(ctx.db, ctx.json, false);
  if (!input)
    return std::unexpected(input.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  std::string item_id(ctx.route.param("itemId"));
  auto current = ctx.db.prepare(
      "SELECT p.document_id, i.title, i.description, i.image_file_id, i.item_type, i.status, "
      "i.sort_order FROM service_provider_showcase_items i JOIN service_providers p ON p.id = "
      "i.provider_id WHERE i.document_id = ?1");
  if (!current)
    return std::unexpected(failure(current.error()));
  if (!current->bind(1, item_id).step()) {
    if (!current->error().empty())
      return std::unexpected(failure(current->error()));
    return std::unexpected(
        make_error(404, "SERVICE_PROVIDER_SHOWCASE_NOT_FOUND", "展示项不存在或已删除"));
  }
  // Everything needed is copied out before the reset below, because a reset statement no longer
  // stands on a row.
  std::string provider_document = current->text_at(0);
  // Columns 1 to 6 follow the SELECT, after the provider's document id at 0. Image and type are
  // always filled here, which the dereferences of before rely on.
  ItemInput before{current->text_at(1), current->optional_text_at(2), current->text_at(3),
                   current->text_at(4), current->text_at(5),          current->int_at(6)};
  current->reset();
  auto provider = find_provider(ctx.db, provider_document);
  if (!provider)
    return std::unexpected(provider.error());
  // Without a new file id the item keeps its image.
  std::string image = input->image_file_id.value_or(*before.image_file_id);
  // Only a newly named image is checked. The kept one is already on the item.
  if (input->image_file_id) {
    if (auto r = check_image(ctx.db, *provider, image); !r)
      return std::unexpected(r.error());
  }
  // Only image and type fall back to the stored row. The other fields are written as the body gave
  // them.
  std::string type = input->item_type.value_or(*before.item_type);
  // Neither the provider nor the creation time is in the SET list, so an update cannot move an
  // item to another provider or change its age.
  auto update = ctx.db.prepare(
      "UPDATE service_provider_showcase_items SET title = ?2, description = ?3, image_file_id = "
      "?4, item_type = ?5, status = ?6, sort_order = ?7, updated_at = ?8 WHERE document_id = ?1");
  if (!update)
    return std::unexpected(failure(update.error()));
  update->bind(1, item_id).bind(2, input->title).bind(3, input->description).bind(4, image);
  update->bind(5, type).bind(6, input->status).bind(7, input->sort_order).bind(8, now_millis());
  if (auto r = update->run(); !r)
    return std::unexpected(failure(r.error()));
  auto item = load_item(ctx, services.files, item_id);
  if (!item)
    return std::unexpected(item.error());
  AuditEntry entry = showcase_entry(*provider, "SERVICE_PROVIDER_SHOWCASE_UPDATE", "修改打手展示");
  // The earlier state was read in this same transaction, so the two snapshots describe exactly
  // this change.
  entry.before = input_json(before, *before.image_file_id, *before.item_type);
  entry.before["documentId"] = item_id;
  entry.after = input_json(*input, image, type);
  entry.after["documentId"] = item_id;
  return committed(ctx, tx, entry, std::move(*item));
}

// The body arrives here as raw multipart text, since AdminApi::dispatch skips JSON parsing for
// that content type. The missing parts are reported together before anything is stored.
ApiResult<ApiReply> upload_image(RequestContext& ctx, ModuleServices& services) {
  auto parts = parse_multipart(ctx.http.header("content-type").value_or(""), ctx.body);
  if (!parts)
    return std::unexpected(parts.error());
  FieldErrors errors;
  const FormPart* owner = find_part(*parts, "serviceProviderId");
  const FormPart* file = find_part(*parts, "file");
  if (owner == nullptr || owner->data.empty())
    errors.add({"serviceProviderId"}, "请指定图片所属的打手");
  // A part without a file name is an ordinary form field, so it does not count as an uploaded
  // file.
  if (file == nullptr || !file->file_name)
    errors.add({"file"}, "请上传图片文件");
  std::optional<std::string_view> type;
  // The type is taken from the bytes themselves and not from what the client declares, so a text
  // file named photo.png is refused.
  if (file != nullptr && file->file_name) {
    type = sniff_image_type(file->data);
    if (!type)
      errors.add({"file"}, "打手图片只支持 JPEG、PNG 或 WebP 图片");
  }
  // Past this return owner, file and type are all set, and the code below dereferences them
  // without asking again.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  // The owner is looked up before the file is stored, so an upload for an unknown provider ends in
  // a 404 without reaching the file store.
  auto provider = find_provider(ctx.db, owner->data);
  if (!provider)
    return std::unexpected(provider.error());
  auto stored = services.files.put(ctx.db, file->data, *file->file_name, *type, kImagePurpose,
                                   ctx.actor->user_id, kImageTypes);
  if (!stored)
    return std::unexpected(stored.error());
  // This row records whose picture it is. check_image joins on it, so without it the stored file
  // could not be used in a showcase.
  auto remember =
      ctx.db.prepare("INSERT INTO service_provider_images(file_id, provider_id) VALUES(?1, ?2)");
  if (!remember)
    return std::unexpected(failure(remember.error()));
  if (auto r = remember->bind(1, stored->id).bind(2, provider->id).run(); !r)
    return std::unexpected(failure(r.error()));
  nlohmann::json reply = file_json(*stored);
  reply["serviceProviderId"] = provider->document_id;
  AuditEntry entry = showcase_entry(*provider, "SERVICE_PROVIDER_IMAGE_UPLOAD", "上传打手图片");
  // The entry takes a copy, so this must come before the reply is moved into the last call.
  entry.after = reply;
  return committed(ctx, tx, entry, std::move(reply), 201);
}

}  // namespace

// Each operation id must be in the built-in operation table and be registered only once, because
// AdminApi::add_route aborts the process otherwise.
void register_showcase_routes(RouteRegistry& routes, ModuleServices& services) {
  static constexpr AccountsRoute kRoutes[] = {
      {"admin_get_admin_esports_v1_service_providers_service_providerId_showcase", list_showcase,
       true},
      {"admin_post_admin_esports_v1_service_providers_service_providerId_showcase", create_showcase,
       true},
      {"admin_patch_admin_esports_v1_service_provider_showcase_itemId", update_showcase, true},
      {"admin_post_admin_esports_v1_files_service_provider_images", upload_image, true},
  };
  add_routes(routes, services, kRoutes);
}

}  // namespace quvo::server::accounts
