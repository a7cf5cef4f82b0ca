// Message attachments: upload with the type table and a content check, deletion by the
// uploader while unbound, signed access links, and the sweep of abandoned uploads.
#include <cstdio>

#include "audit.h"
#include "communication/communication_routes.h"
#include "communication/conversations.h"
#include "crypto.h"
#include "multipart.h"
#include "private_file.h"
#include "request_reader.h"
#include "schema.h"

namespace quvo::server::communication {
namespace {

// Takes an attachment from upload to deletion or to a signed link, with message_id as the state
// that decides what is allowed: null means unsent, set means it belongs to a message. Upload and
// removal change attachment rows, file rows and the audit record in one transaction. Digests of
// forgotten files leave that transaction as plain strings, and their bytes are dropped only by a
// callback attached to the reply once the commit has succeeded. Links are made on request, after a
// check of who may see the file.
constexpr int64_t kUnboundLifetimeMs = 24 * 3600 * 1000;

// Names the type in the too-large message. Whatever is not one of the three labels tested falls
// through to TXT, so a new media type needs its own branch here.
std::string_view type_label(std::string_view media_type) {
  if (media_type == "IMAGE")
    return "图片";
  if (media_type == "VIDEO")
    return "视频";
  if (media_type == "DOCUMENT")
    return "PDF";
  return "TXT";
}

// An empty file_id means the content check refused the upload and nothing was stored. Width and
// height are set only for images whose size could be read.
struct AttachmentRow {
  int64_t id = 0;
  std::string document_id;
  std::optional<int64_t> file_id;
  int64_t uploader = 0;
  std::string media_type, mime_type, file_name;
  int64_t size = 0;
  std::optional<int64_t> width, height;
  std::string validation;
  std::optional<int64_t> message_id;
};

// Has three outcomes that callers must tell apart: an error when the query fails, an empty
// optional when no row has this document id, and the row itself.
ApiResult<std::optional<AttachmentRow>> find_attachment(Database& db,
                                                        std::string_view document_id) {
  auto find = db.prepare(
      "SELECT id, document_id, file_id, uploader_admin_id, media_type, mime_type, "
      "original_filename, size_bytes, width, height, validation_status, message_id FROM "
      "chat_attachments WHERE document_id = ?1");
  if (!find)
    return std::unexpected(internal_failure(find.error()));
  find->bind(1, document_id);
  // step() returns false both for no row and for a failure; the error text separates the two.
  if (!find->step()) {
    if (!find->error().empty())
      return std::unexpected(internal_failure(find->error()));
    return std::optional<AttachmentRow>();
  }
  auto optional = [&](int column) {
    return find->is_null(column) ? std::optional<int64_t>() : find->int_at(column);
  };
  // Filled by position: the SELECT list, the column numbers and the field order of AttachmentRow
  // must change together. Column 2 is file_id, 8 and 9 are the dimensions, 11 is message_id.
  return std::optional(AttachmentRow{find->int_at(0), find->text_at(1), optional(2),
                                     find->int_at(3), find->text_at(4), find->text_at(5),
                                     find->text_at(6), find->int_at(7), optional(8), optional(9),
                                     find->text_at(10), optional(11)});
}

// Serves both as the upload's reply and as the audit snapshot. A set message_id wins over the
// validation result in status: PASSED without a message gives UPLOADED, with one BOUND. The size
// goes out as a string, 100 MiB as "104857600", and url stays null because access_url makes links
// separately.
nlohmann::json attachment_json(const AttachmentRow& row) {
  nlohmann::json out = {{"documentId", row.document_id},
                        {"fileNo", nullptr},
                        {"purpose", "CHAT_ATTACHMENT"},
                        {"status", row.message_id               ? "BOUND"
                                   : row.validation == "PASSED" ? "UPLOADED"
                                                                : "REJECTED"},
                        {"mediaType", row.media_type},
                        {"mimeType", row.mime_type},
                        {"url", nullptr},
                        {"originalFilename", row.file_name},
                        {"sizeBytes", std::to_string(row.size)},
                        {"validationStatus", row.validation}};
  if (row.width && row.height) {
    out["width"] = *row.width;
    out["height"] = *row.height;
  }
  return out;
}

// Takes the caller's open transaction, so the record is kept or lost together with the change it
// describes. Callers treat a failure here as a failure of the whole request.
ApiResult<void> audit_file(RequestContext& ctx, Transaction& tx, const char* action,
                           const char* label, const AttachmentRow& row) {
  AuditEntry entry{.module = "COMMUNICATION",
                   .action = action,
                   .action_label = label,
                   .target = {.type = "CHAT_ATTACHMENT",
                              .label = row.file_name,
                              .business_no = "",
                              .document_id = row.document_id},
                   .reason = "",
                   .before = nullptr,
                   .after = attachment_json(row)};
  return record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
}

// Deletes an attachment row and its stored file's row; the digest to discard, if any.
ApiResult<std::optional<std::string>> forget_attachment(Database& db, const FileStore& files,
                                                        int64_t id,
                                                        std::optional<int64_t> file_id) {
  // The message_id condition keeps a sent attachment's row from being deleted, even though both
  // callers pick unbound rows first. The attachment row goes before the file row it points to.
  auto erase = db.prepare("DELETE FROM chat_attachments WHERE id = ?1 AND message_id IS NULL");
  if (!erase)
    return std::unexpected(internal_failure(erase.error()));
  if (auto r = erase->bind(1, id).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // A refused upload has no stored file, so there is no digest to hand back.
  if (!file_id)
    return std::optional<std::string>();
  auto digest = files.forget(db, *file_id);
  if (!digest)
    return std::unexpected(digest.error());
  return std::optional(std::move(*digest));
}

// Removes the bytes of forgotten files once their rows are gone for good.
std::function<void()> discard_later(const FileStore& files, DatabasePool& pool,
                                    std::vector<std::string> digests) {
  if (digests.empty())
    return nullptr;
  // The digests are moved into the callback, but files and pool are held by reference and must
  // outlive it. It takes its own connection from the pool and doesn't use the request's.
  return [&files, &pool, digests = std::move(digests)] {
    auto db = pool.connection();
    if (!db)
      return;
    for (const auto& digest : digests) {
      // One failed discard is logged and the loop goes on with the next digest.
      if (auto r = files.discard_unused(**db, digest); !r)
        std::fprintf(stderr, "quvo-admin-server: discarding a chat file: %s\n", r.error().c_str());
    }
  };
}

// Forgets unsent uploads older than a day; their digests are discarded after the commit.
ApiResult<std::vector<std::string>> sweep_unbound(Database& db, const FileStore& files,
                                                  int64_t now) {
  auto old = db.prepare(
      "SELECT id, file_id FROM chat_attachments WHERE message_id IS NULL AND created_at < ?1");
  if (!old)
    return std::unexpected(internal_failure(old.error()));
  // The comparison is strict, so an upload exactly 24 hours old stays. With now at 100,000,000 ms
  // the cutoff is 13,600,000, and only rows created before that go.
  old->bind(1, now - kUnboundLifetimeMs);
  std::vector<std::pair<int64_t, std::optional<int64_t>>> rows;
  // Rows are collected first and deleted later, because SQLite leaves it undefined what an open
  // SELECT returns once its table is changed under it.
  while (old->step())
    rows.emplace_back(old->int_at(0), old->is_null(1) ? std::optional<int64_t>() : old->int_at(1));
  if (!old->error().empty())
    return std::unexpected(internal_failure(old->error()));
  // Ends the read before the deletes below start on the same table.
  old->reset();
  std::vector<std::string> digests;
  for (auto [id, file_id] : rows) {
    auto r = forget_attachment(db, files, id, file_id);
    if (!r)
      return std::unexpected(r.error());
    if (*r)
      digests.push_back(**r);
  }
  return digests;
}

// Refuses on declared type, size and settings before opening a transaction, then sweeps, stores,
// inserts and audits inside it. Each upload that gets that far also clears expired ones, so a
// failing sweep fails the upload too.
ApiResult<ApiReply> upload(FileStore& files, AuthService& auth, DatabasePool& pool,
                           RequestContext& ctx) {
  auto settings = module_open(ctx.db, true);
  if (!settings)
    return std::unexpected(settings.error());
  auto caller = caller_of(ctx, auth);
  if (!caller)
    return std::unexpected(caller.error());
  // The network layer takes this route's body into a mapped file; the parts point into it.
  std::string_view body = ctx.http.body_file ? ctx.http.body_file->contents() : ctx.body;
  auto parts = parse_multipart(ctx.http.header("content-type").value_or(""), body);
  if (!parts)
    return std::unexpected(parts.error());
  const FormPart* file = find_part(*parts, "file");
  // A part called "file" but without a file name is an ordinary form value and counts as no file.
  if (file == nullptr || !file->file_name) {
    FieldErrors errors;
    errors.add({"file"}, "请上传文件");
    return std::unexpected(errors.to_error());
  }
  std::string name = safe_file_name(*file->file_name);
  // The declared content type picks the table entry and the cleaned name's extension must agree
  // with it. The bytes themselves are checked later, by content_fits.
  const AttachmentType* type = attachment_type(trim(file->content_type));
  if (type == nullptr || !extension_fits(*type, name)) {
    return std::unexpected(make_error(415, "COMMUNICATION_ATTACHMENT_TYPE_INVALID",
                                      "仅支持 JPG、PNG、WebP、MP4、MOV、PDF 和 UTF-8 TXT 文件"));
  }
  if (file->data.empty())
    return std::unexpected(make_error(400, "COMMUNICATION_ATTACHMENT_EMPTY", "附件不能为空"));
  // The limit itself is still accepted. The message divides it down to whole MB, so 104857600
  // reads as 100.
  if (static_cast<int64_t>(file->data.size()) > type->max_bytes) {
    return std::unexpected(make_error(413, "COMMUNICATION_ATTACHMENT_TOO_LARGE",
                                      std::string(type_label(type->media_type)) + "附件不能超过 " +
                                          std::to_string(type->max_bytes / (1024 * 1024)) + " MB",
                                      {{"maxBytes", type->max_bytes}}));
  }
  // The type table says what can be handled, the settings what is allowed now; this needs the
  // media type found above.
  if (std::ranges::find(settings->allowed_media_types, type->media_type) ==
      settings->allowed_media_types.end()) {
    return std::unexpected(make_error(415, "COMMUNICATION_ATTACHMENT_TYPE_FORBIDDEN",
                                      "当前通讯配置不允许上传该附件类型",
                                      {{"mediaType", std::string(type->media_type)}}));
  }
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  // One clock reading serves as both the sweep's reference and the new row's created_at.
  int64_t now = now_millis();
  auto swept = sweep_unbound(ctx.db, files, now);
  if (!swept)
    return std::unexpected(swept.error());
  // id stays 0 here; neither the insert, the audit nor the reply reads it.
  AttachmentRow row;
  row.uploader = caller->admin_id;
  row.media_type = type->media_type;
  row.mime_type = type->mime_type;
  row.file_name = name;
  row.size = static_cast<int64_t>(file->data.size());
  // Bytes that don't match the declared type are no error: the request still gets 201, and the row
  // is kept as REJECTED without a file.
  row.validation = content_fits(*type, file->data) ? "PASSED" : "REJECTED";
  if (row.validation == "PASSED") {
    const UploadType rule[] = {{type->mime_type, type->max_bytes}};
    auto stored = files.put(ctx.db, file->data, name, type->mime_type, "CHAT_ATTACHMENT",
                            caller->admin_id, rule);
    if (!stored)
      return std::unexpected(stored.error());
    row.file_id = stored->id;
    // The attachment shares its file's document id, which access_url relies on when it passes the
    // row's id to signed_access_url.
    row.document_id = stored->document_id;
    if (type->media_type == "IMAGE") {
      // An image whose dimensions can't be read is still accepted, just without width and height.
      if (auto size = image_size(file->data)) {
        row.width = size->width;
        row.height = size->height;
      }
    }
  } else {
    row.document_id = crypto::uuid_v4();  // a refused file keeps no content
  }
  auto insert = ctx.db.prepare(
      "INSERT INTO chat_attachments(document_id, file_id, uploader_admin_id, media_type, "
      "mime_type, original_filename, size_bytes, width, height, validation_status, created_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, row.document_id);
  // Parameters left unbound are NULL in SQLite, which is how a refused file gets a null file_id
  // and a non-image null dimensions.
  if (row.file_id)
    insert->bind(2, *row.file_id);
  insert->bind(3, row.uploader).bind(4, row.media_type).bind(5, row.mime_type);
  insert->bind(6, row.file_name).bind(7, row.size);
  if (row.width && row.height)
    insert->bind(8, *row.width).bind(9, *row.height);
  insert->bind(10, row.validation).bind(11, now);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  if (auto r = audit_file(ctx, tx, "ATTACHMENT_UPLOAD", "上传会话附件", row); !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.status = 201;
  reply.data = attachment_json(row);
  // Set only after the commit: had the transaction failed, the swept rows would still need their
  // bytes.
  reply.after_reply = discard_later(files, pool, std::move(*swept));
  return reply;
}

// Looks up, checks and deletes in one transaction, so the row can't be bound to a message between
// the check and the delete. A sent attachment gives 409 before ownership is looked at; another
// admin's unsent one gives 403.
ApiResult<ApiReply> remove(FileStore& files, AuthService& auth, DatabasePool& pool,
                           RequestContext& ctx) {
  if (auto s = module_open(ctx.db, false); !s)
    return std::unexpected(s.error());
  auto caller = caller_of(ctx, auth);
  if (!caller)
    return std::unexpected(caller.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto row = find_attachment(ctx.db, ctx.route.param("documentId"));
  if (!row)
    return std::unexpected(row.error());
  if (!*row)
    return std::unexpected(make_error(404, "COMMUNICATION_ATTACHMENT_NOT_FOUND", "附件不存在"));
  // A sent message keeps its files, whoever asks.
  if ((*row)->message_id) {
    return std::unexpected(
        make_error(409, "COMMUNICATION_ATTACHMENT_BOUND", "附件已随消息发送，不能删除"));
  }
  if ((*row)->uploader != caller->admin_id) {
    return std::unexpected(
        make_error(403, "COMMUNICATION_ATTACHMENT_FORBIDDEN", "只能删除自己上传的临时附件"));
  }
  auto digest = forget_attachment(ctx.db, files, (*row)->id, (*row)->file_id);
  if (!digest)
    return std::unexpected(digest.error());
  // The row was read into memory before the delete, so it can still be described here.
  if (auto r = audit_file(ctx, tx, "ATTACHMENT_DELETE", "删除临时会话附件", **row); !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.data = {{"documentId", (*row)->document_id}, {"deleted", true}};
  // Deleting a refused upload yields no digest and needs no cleanup.
  if (*digest)
    reply.after_reply = discard_later(files, pool, {**digest});
  return reply;
}

// Reads only, so it needs neither a transaction nor the pool. Permission is settled before the
// link's origin is looked at.
ApiResult<ApiReply> access_url(FileStore& files, AuthService& auth, RequestContext& ctx) {
  auto settings = module_open(ctx.db, false);
  if (!settings)
    return std::unexpected(settings.error());
  auto caller = caller_of(ctx, auth);
  if (!caller)
    return std::unexpected(caller.error());
  auto row = find_attachment(ctx.db, ctx.route.param("documentId"));
  if (!row)
    return std::unexpected(row.error());
  // One answer serves for an unknown id, a refused upload without a file and a caller without
  // access, so the reply doesn't reveal which it was.
  ApiError missing = make_error(404, "COMMUNICATION_ATTACHMENT_NOT_FOUND", "附件不存在或无权查看");
  if (!*row || !(*row)->file_id)
    return std::unexpected(missing);
  // The uploader sees an unsent file; a sent one follows its conversation's visibility.
  bool allowed = (*row)->uploader == caller->admin_id && !(*row)->message_id;
  // Once sent, being the uploader no longer counts. Admin 5's unsent file opens for admin 5 alone;
  // after sending, can_see decides for admin 5 as for others, from the conversation, the caller's
  // role and whether they hold it.
  if ((*row)->message_id) {
    auto owner = ctx.db.prepare("SELECT conversation_id FROM conversation_messages WHERE id = ?1");
    if (!owner)
      return std::unexpected(internal_failure(owner.error()));
    owner->bind(1, *(*row)->message_id);
    // A message_id without its message row is treated as an internal failure, not as a missing
    // attachment.
    if (!owner->step())
      return std::unexpected(internal_failure("attachment message: " + owner->error()));
    auto conversation = conversation_by_id(ctx.db, owner->int_at(0));
    // The conversation id has been read by now; the reset closes this query before the next ones
    // run.
    owner->reset();
    if (!conversation)
      return std::unexpected(conversation.error());
    auto holder = is_holder(ctx.db, conversation->id, caller->admin_id);
    if (!holder)
      return std::unexpected(holder.error());
    Operator op{caller->admin_id, false, caller->super_admin(), *holder};
    allowed = can_see(conversation->facts(), op, settings->access);
  }
  if (!allowed)
    return std::unexpected(missing);
  auto origin = link_origin(ctx.http);
  if (!origin)
    return std::unexpected(validation_error("请求的 Host 无效", {"Host"}));
  // The clock is in milliseconds and is cut to whole seconds: 1700000000999 becomes 1700000000.
  auto url = files.signed_access_url(ctx.db, *origin, (*row)->document_id, now_millis() / 1000);
  if (!url)
    return std::unexpected(url.error());
  ApiReply reply;
  reply.data = {{"url", *url}};
  return reply;
}

}  // namespace

// The handlers capture the service objects by reference, so these must live as long as the routes.
// Only upload and removal get the pool, for the discards that follow their commit.
void register_attachment_routes(RouteRegistry& routes, ModuleServices& services) {
  FileStore& files = services.files;
  AuthService& auth = services.auth;
  DatabasePool& pool = services.pool;
  routes.add("communication_admin_post_attachment", {[&files, &auth, &pool](RequestContext& ctx) {
               return upload(files, auth, pool, ctx);
             }});
  routes.add("communication_admin_delete_attachment", {[&files, &auth, &pool](RequestContext& ctx) {
               return remove(files, auth, pool, ctx);
             }});
  routes.add("communication_admin_get_attachment_access_url",
             {[&files, &auth](RequestContext& ctx) { return access_url(files, auth, ctx); }});
}

}  // namespace quvo::server::communication
