// Owner accounts: the list, the detail with its statistics and wallet, and the account
// commands. Every command names the profile version it was decided on.
#include <set>

#include "accounts/accounts_routes.h"
#include "accounts/accounts_rules.h"
#include "demo_seed.h"
#include "list_page.h"
#include "money/money.h"
#include "multipart.h"
#include "request_reader.h"
#include "schema.h"
#include "versions.h"

namespace quvo::server::accounts {
namespace {

// 24 × 3600 × 1000 = 86,400,000 ms, one day, in the same unit as now_millis().
constexpr int64_t kTemporaryPasswordTtlMs = 24LL * 3600 * 1000;
// In seconds, unlike the constant above; owner_row adds it to now_millis() / 1000.
constexpr int64_t kAvatarLinkSeconds = 3600;

ApiError failure(const std::string& what) {
  return internal_failure(what);
}

ApiError owner_not_found() {
  return make_error(404, "OWNER_NOT_FOUND", "老板账号不存在");
}

// Handed to bump_version by begin_command, so every owner command reports a stale profile version
// with the same error code.
constexpr VersionedTable kOwners{"owners", "document_id", "OWNER_PROFILE_VERSION_CONFLICT",
                                 "OWNER_NOT_FOUND", "老板账号不存在"};

// What the operator may see of an owner.
struct Viewer {
  // super_admin decides whether the full phone number is included, orders whether the order counts
  // are.
  bool super_admin = false;
  bool orders = false;
  std::optional<std::string> origin;  // for avatar links
};

// Works out the operator's rights once per request, so a list of many owners does not query them
// per row. ctx.actor is dereferenced unchecked, so the route must have an authenticated operator.
ApiResult<Viewer> viewer_of(RequestContext& ctx, ModuleServices& services) {
  Viewer viewer;
  auto super = is_super_admin(ctx.db, ctx.actor->user_id);
  if (!super)
    return std::unexpected(super.error());
  auto codes = services.auth.permissions(ctx.db, ctx.actor->user_id);
  if (!codes)
    return std::unexpected(codes.error());
  viewer.super_admin = *super;
  // The wildcard "*" counts as holding order.read.
  for (const auto& code : *codes)
    viewer.orders |= code == "*" || code == "order.read";
  viewer.origin = link_origin(ctx.http);
  return viewer;
}

// Keeps the first three and last four characters around a fixed four stars: 13812345678 becomes
// 138****5678. Anything shorter than seven characters is turned entirely into stars.
std::string masked_phone(const std::string& phone) {
  if (phone.size() < 7)
    return std::string(phone.size(), '*');
  return phone.substr(0, 3) + "****" + phone.substr(phone.size() - 4);
}

// Keeps the first two characters and the last, with at most four stars between: "alice" gives
// "al**e", and "zhangsan" gives "zh****n" because min(8 - 3, 4) is 4. Names of up to two
// characters return early, which also keeps size() - 3 from wrapping below zero.
std::string masked_username(const std::string& name) {
  if (name.size() <= 2)
    return name.substr(0, 1) + "*";
  return name.substr(0, 2) + std::string(std::min<size_t>(name.size() - 3, 4), '*') +
         name.substr(name.size() - 1);
}

// Keeps a time that was never set as JSON null, where reading the column as an integer would show
// it as the epoch.
nlohmann::json optional_time(const Statement& row, int column) {
  return row.is_null(column) ? nlohmann::json(nullptr)
                             : nlohmann::json(iso_time(row.int_at(column)));
}

// Orders count under the current number and every number the owner held before; two lookups
// so each one uses the orders' owner index.
std::string owner_order_count(const std::string& status_filter) {
  // status_filter is pasted into the SQL twice, once per lookup, so it must be a fixed fragment
  // starting with " AND" and never request input. The text refers to the alias o, so it works only
  // in a query whose FROM names owners as o.
  return "((SELECT COUNT(*) FROM orders WHERE owner_no = o.owner_no" + status_filter +
         ") + (SELECT COUNT(*) FROM orders WHERE owner_no IN (SELECT number FROM "
         "business_number_pool WHERE holder_document_id = o.document_id AND state = 'RETIRED')" +
         status_filter + "))";
}

// The column order is a contract: owner_row, owner_detail and load_owner read by position, from id
// at 0 to the total and active order counts at 16 and 17. Inserting a column means renumbering all
// three.
std::string owner_columns() {
  std::string active;
  for (auto status : order_statuses()) {
    // Builds the quoted list for IN (...) from the shared status rules, so the active count here
    // follows the same definition as owner_order_stats.
    if (is_active_order_status(status))
      active += std::string(active.empty() ? "" : ", ") + "'" + std::string(status) + "'";
  }
  return "o.id, o.document_id, o.owner_no, o.nickname, s.avatar_file_id, o.phone, o.username, "
         "o.registration_channel, o.blocked, o.login_locked_until, o.must_change_password, "
         "o.temporary_password_expires_at, o.password_changed_at, o.last_login_at, o.version, "
         "o.registered_at, " +
         owner_order_count("") + ", " + owner_order_count(" AND status IN (" + active + ")");
}

// The LEFT JOIN keeps owners who have no owner_security row yet; their avatar column is simply
// NULL. An inner join would drop them from the list and make load_owner answer not found.
constexpr const char* kOwnerFrom = "FROM owners o LEFT JOIN owner_security s ON s.owner_id = o.id";

// The form shared by the list and the detail, so masking and permission rules apply the same way
// in both.
nlohmann::json owner_row(const Statement& row, const Viewer& viewer, const FileStore& files) {
  std::string phone = row.is_null(5) ? "" : row.text_at(5);
  nlohmann::json avatar = nullptr;
  // The link is built only when there is a file and the request yielded an origin; otherwise
  // avatarUrl stays null. It is made anew for each reply and expires an hour later.
  if (!row.is_null(4) && viewer.origin)
    avatar =
        files.access_url(*viewer.origin, row.text_at(4), now_millis() / 1000 + kAvatarLinkSeconds);
  nlohmann::json owner = {{"documentId", row.text_at(1)},
                          {"ownerNo", row.text_at(2)},
                          {"nickname", row.text_at(3)},
                          {"avatarUrl", avatar},
                          {"phoneMasked", phone.empty() ? nlohmann::json(nullptr)
                                                        : nlohmann::json(masked_phone(phone))},
                          {"registrationChannel", row.text_at(7)},
                          {"blocked", row.int_at(8) == 1},
                          {"registeredAt", iso_time(row.int_at(15))},
                          {"profileVersion", row.int_at(14)}};
  // The full number never leaves the server for anyone but a super administrator.
  if (viewer.super_admin)
    owner["phone"] = phone.empty() ? nlohmann::json(nullptr) : nlohmann::json(phone);
  // Without the order permission the two fields are left out altogether rather than sent as null
  // or zero, so a client can tell "not allowed" from "no orders".
  if (viewer.orders) {
    owner["totalOrderCount"] = row.int_at(16);
    owner["activeOrderCount"] = row.int_at(17);
  }
  return owner;
}

// Extends the list row with the account block, so any field added to owner_row appears here too.
// The username is masked for every viewer, super administrators included.
nlohmann::json owner_detail(const Statement& row, const Viewer& viewer, const FileStore& files) {
  nlohmann::json owner = owner_row(row, viewer, files);
  owner["account"] = {
      {"usernameMasked",
       row.is_null(6) ? nlohmann::json(nullptr) : nlohmann::json(masked_username(row.text_at(6)))},
      {"registrationChannel", row.text_at(7)},
      {"blocked", row.int_at(8) == 1},
      {"lastLoginAt", optional_time(row, 13)},
      {"passwordChangedAt", optional_time(row, 12)},
      {"mustChangePassword", row.int_at(10) == 1},
      {"temporaryPasswordExpiresAt", optional_time(row, 11)},
      {"loginLockedUntil", optional_time(row, 9)}};
  return owner;
}

// The owner as loaded at one moment. Commands keep the copy taken before their change and use it
// for the audit entry's old values. username is unmasked, and empty when the column is NULL; json
// is already shaped for the viewer.
struct OwnerRecord {
  int64_t id = 0;
  std::string document_id;
  std::string owner_no;
  std::string nickname;
  std::string username;
  std::string channel;
  bool blocked = false;
  nlohmann::json json;
};

// Used both by the plain read and by the commands, which call it once before and once after their
// change.
ApiResult<OwnerRecord> load_owner(Database& db, const std::string& document_id,
                                  const Viewer& viewer, const FileStore& files) {
  auto find =
      db.prepare("SELECT " + owner_columns() + " " + kOwnerFrom + " WHERE o.document_id = ?1");
  if (!find)
    return std::unexpected(failure(find.error()));
  find->bind(1, document_id);
  if (!find->step()) {
    // step() returns false for a failed query as well as for no row, so the error is checked
    // first; otherwise a database failure would be reported as a missing owner.
    if (!find->error().empty())
      return std::unexpected(failure(find->error()));
    return std::unexpected(owner_not_found());
  }
  // All columns are copied while the statement still stands on its row, so the record outlives the
  // statement.
  OwnerRecord owner{.id = find->int_at(0),
                    .document_id = find->text_at(1),
                    .owner_no = find->text_at(2),
                    .nickname = find->text_at(3),
                    .username = find->is_null(6) ? "" : find->text_at(6),
                    .channel = find->text_at(7),
                    .blocked = find->int_at(8) == 1,
                    .json = owner_detail(*find, viewer, files)};
  return owner;
}

// An UPDATE on owner_security changes zero rows, without any error, when the owner has no row.
// Call this first in any path that writes there; for an owner who already has a row it changes
// nothing.
ApiResult<void> ensure_security_row(Database& db, int64_t owner_id) {
  auto insert = db.prepare("INSERT OR IGNORE INTO owner_security(owner_id) VALUES(?1)");
  if (!insert)
    return std::unexpected(failure(insert.error()));
  if (auto r = insert->bind(1, owner_id).run(); !r)
    return std::unexpected(failure(r.error()));
  return {};
}

// Marks the moment of revocation on the owner and deletes no session records. It opens no
// transaction of its own, so the mark is committed or lost with the caller's command.
ApiResult<void> revoke_owner_sessions(Database& db, int64_t owner_id, int64_t now) {
  if (auto r = ensure_security_row(db, owner_id); !r)
    return r;
  auto update =
      db.prepare("UPDATE owner_security SET sessions_revoked_at = ?2 WHERE owner_id = ?1");
  if (!update)
    return std::unexpected(failure(update.error()));
  if (auto r = update->bind(1, owner_id).bind(2, now).run(); !r)
    return std::unexpected(failure(r.error()));
  return {};
}

// The target names the owner as loaded before the change, so a rename or number change is filed
// under the old nickname and number. before and after stay null unless the handler fills them.
AuditEntry owner_entry(const OwnerRecord& owner, std::string action, std::string label,
                       std::string reason) {
  return AuditEntry{.module = "OWNER",
                    .action = std::move(action),
                    .action_label = std::move(label),
                    .target = {"OWNER", owner.nickname, owner.owner_no, owner.document_id},
                    .reason = std::move(reason),
                    .before = nullptr,
                    .after = nullptr};
}

// The steps every owner command shares: the version check and bump, the audit entry, the
// commit, and the owner as he is afterwards.
struct OwnerCommand {
  // begin_command fills these fields by position, so their order must match its initializer. Only
  // finish() commits: a handler that returns early leaves its writes, the version bump included,
  // uncommitted.
  RequestContext& ctx;
  ModuleServices& services;
  Viewer viewer;
  OwnerRecord owner;
  Transaction tx;
  // Taken once, so the revocation, password change and expiry times of one command all rest on the
  // same instant.
  int64_t now = now_millis();

  // Ends the command, and nothing may be written through it afterwards. The audit entry goes into
  // the same transaction as the change, so neither is stored without the other.
  ApiResult<nlohmann::json> finish(AuditEntry entry) {
    // Reloaded inside the open transaction, so it shows the handler's writes and the bumped
    // version before they are committed. It searches by document id because the owner number may
    // just have changed.
    auto after = load_owner(ctx.db, owner.document_id, viewer, services.files);
    if (!after)
      return std::unexpected(after.error());
    if (auto r = audit(ctx, tx, entry); !r)
      return std::unexpected(r.error());
    if (auto r = tx.commit(); !r)
      return std::unexpected(failure(r.error()));
    return after->json;
  }
};

// Opens the transaction, then loads the owner, then checks and bumps the version, so all three see
// the same state. The result wraps a unique_ptr in an ApiResult, which is why handlers dereference
// it twice.
ApiResult<std::unique_ptr<OwnerCommand>> begin_command(RequestContext& ctx,
                                                       ModuleServices& services,
                                                       int64_t expected_version) {
  auto viewer = viewer_of(ctx, services);
  if (!viewer)
    return std::unexpected(viewer.error());
  auto command = std::unique_ptr<OwnerCommand>(
      new OwnerCommand{ctx, services, *viewer, {}, Transaction(ctx.db)});
  // The constructor cannot return an error, so a transaction that failed to start is detected
  // here, before anything is read or written.
  if (!command->tx.began())
    return std::unexpected(failure(command->tx.error()));
  auto owner = load_owner(ctx.db, ctx.route.param("ownerId"), *viewer, services.files);
  if (!owner)
    return std::unexpected(owner.error());
  command->owner = std::move(*owner);
  // Runs after the load, so an unknown owner is answered with not found rather than a conflict.
  // The bump happens for every command, even one that sets the values already stored, so the
  // client must use the new version for its next command.
  auto version = bump_version(ctx.db, kOwners, command->owner.document_id, expected_version);
  if (!version)
    return std::unexpected(version.error());
  return command;
}

// Turns finish()'s result into a reply, passing an error through unchanged.
ApiResult<ApiReply> data(ApiResult<nlohmann::json> value) {
  if (!value)
    return std::unexpected(value.error());
  ApiReply reply;
  reply.data = std::move(*value);
  return reply;
}

// ---- handlers ----

ApiResult<ApiReply> list_owners(RequestContext& ctx, ModuleServices& services) {
  // The readers below collect their complaints here instead of stopping at the first, so one reply
  // can name every bad parameter. The parsed values may be dereferenced only after errors.result()
  // has passed.
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kSorts[] = {{"registeredAt", "o.registered_at", "o.id"}};
  auto request = read_list_request(query, kSorts, "registeredAt:desc");
  auto keyword = query.text("keyword", {.required = false, .max_chars = 64});
  auto blocked = query.boolean("blocked", Presence::kOptional);
  static const std::vector<std::string> kChannels = {"PHONE", "ACCOUNT_PASSWORD", "LEGACY"};
  auto channel = query.enumeration("registrationChannel", kChannels, Presence::kOptional);
  auto from = query.time("registeredFrom", Presence::kOptional);
  auto to = query.time("registeredTo", Presence::kOptional);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto viewer = viewer_of(ctx, services);
  if (!viewer)
    return std::unexpected(viewer.error());
  ListQuery list(owner_columns(), kOwnerFrom);
  // ESCAPE names the backslash, so like_contains has to use that same character when it quotes %
  // and _ in the keyword.
  if (keyword && !keyword->empty()) {
    // A V number is matched whole (any case), a nickname anywhere in it.
    list.where("o.owner_no = upper(?) OR o.nickname LIKE ? ESCAPE '\\'",
               {*keyword, like_contains(*keyword)});
  }
  // Tests whether the parameter was given, not its value: blocked=false still filters, to owners
  // with blocked = 0, while leaving it out lists both kinds.
  if (blocked)
    list.where("o.blocked = ?", {int64_t{*blocked ? 1 : 0}});
  if (channel)
    list.where("o.registration_channel = ?", {*channel});
  // Both time bounds are inclusive, so an owner registered exactly at registeredFrom or
  // registeredTo is listed.
  if (from)
    list.where("o.registered_at >= ?", {*from});
  if (to)
    list.where("o.registered_at <= ?", {*to});
  const FileStore& files = services.files;
  auto page = list.run(ctx.db, *request,
                       [&](const Statement& row) { return owner_row(row, *viewer, files); });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

// A plain read: no transaction and no version check. The profileVersion in its reply is what the
// commands expect back as expectedProfileVersion.
ApiResult<ApiReply> get_owner(RequestContext& ctx, ModuleServices& services) {
  auto viewer = viewer_of(ctx, services);
  if (!viewer)
    return std::unexpected(viewer.error());
  auto owner = load_owner(ctx.db, ctx.route.param("ownerId"), *viewer, services.files);
  if (!owner)
    return std::unexpected(owner.error());
  ApiReply reply;
  reply.data = std::move(owner->json);
  return reply;
}

// The nickname is required even when only the avatar changes, so the client sends the current one
// back.
ApiResult<ApiReply> update_owner(RequestContext& ctx, ModuleServices& services) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto nickname = body.text("nickname", {.required = true, .max_chars = 40});
  auto reason = body.reason("reason");
  auto expected = body.version("expectedProfileVersion");
  // Presence is tracked apart from the value because there are three cases: an absent field keeps
  // the avatar, null clears it, and a string sets it. The optional alone could not tell the first
  // two apart.
  bool avatar_given = ctx.json.is_object() && ctx.json.contains("avatarFileId");
  std::optional<std::string> avatar;
  if (avatar_given && !ctx.json["avatarFileId"].is_null())
    avatar = body.text("avatarFileId", {.required = true, .max_chars = 64});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Checked before the command begins, so a bad file id never opens a transaction or bumps the
  // version. An unknown file and one uploaded for another purpose get the same field error.
  if (avatar) {
    auto file = services.files.find(ctx.db, *avatar);
    if (!file || file->purpose != "PROFILE_AVATAR") {
      FieldErrors bad;
      bad.add({"avatarFileId"}, "头像文件不存在或不是老板头像");
      return std::unexpected(bad.to_error());
    }
  }
  auto command = begin_command(ctx, services, *expected);
  if (!command)
    return std::unexpected(command.error());
  OwnerCommand& c = **command;
  auto update = ctx.db.prepare("UPDATE owners SET nickname = ?2 WHERE id = ?1");
  if (!update)
    return std::unexpected(failure(update.error()));
  if (auto r = update->bind(1, c.owner.id).bind(2, *nickname).run(); !r)
    return std::unexpected(failure(r.error()));
  if (avatar_given) {
    // The avatar lives in owner_security, not in owners, and the UPDATE below needs a row to hit.
    if (auto r = ensure_security_row(ctx.db, c.owner.id); !r)
      return std::unexpected(r.error());
    auto set = ctx.db.prepare("UPDATE owner_security SET avatar_file_id = ?2 WHERE owner_id = ?1");
    if (!set)
      return std::unexpected(failure(set.error()));
    if (auto r = set->bind(1, c.owner.id).bind(2, avatar).run(); !r)
      return std::unexpected(failure(r.error()));
  }
  // c.owner still holds the values from before the UPDATE, so before gets the old nickname.
  AuditEntry entry = owner_entry(c.owner, "OWNER_PROFILE_UPDATE", "修改老板资料", *reason);
  entry.before = {{"nickname", c.owner.nickname}};
  entry.after = {{"nickname", *nickname}};
  // The avatar appears in the audit entry only when the request touched it; null there records
  // that it was removed.
  if (avatar_given)
    entry.after["avatarFileId"] = avatar ? nlohmann::json(*avatar) : nlohmann::json(nullptr);
  return data(c.finish(std::move(entry)));
}

// Blocking and unblocking share this path and differ in the audit action and in the session
// handling.
ApiResult<ApiReply> update_owner_status(RequestContext& ctx, ModuleServices& services) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto blocked = body.boolean("blocked");
  auto reason = body.reason("reason");
  auto expected = body.version("expectedProfileVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto command = begin_command(ctx, services, *expected);
  if (!command)
    return std::unexpected(command.error());
  OwnerCommand& c = **command;
  auto update = ctx.db.prepare("UPDATE owners SET blocked = ?2 WHERE id = ?1");
  if (!update)
    return std::unexpected(failure(update.error()));
  if (auto r = update->bind(1, c.owner.id).bind(2, *blocked ? 1 : 0).run(); !r)
    return std::unexpected(failure(r.error()));
  // Blocking also revokes the owner's sessions in the same transaction. Unblocking does not clear
  // that mark.
  if (*blocked) {
    if (auto r = revoke_owner_sessions(ctx.db, c.owner.id, c.now); !r)
      return std::unexpected(r.error());
  }
  AuditEntry entry = owner_entry(c.owner, *blocked ? "OWNER_BLOCK" : "OWNER_UNBLOCK",
                                 *blocked ? "禁用老板账号" : "恢复老板账号", *reason);
  entry.before = {{"blocked", c.owner.blocked}};
  entry.after = {{"blocked", *blocked}};
  return data(c.finish(std::move(entry)));
}

// Writes nothing to the owner's profile fields, yet it goes through begin_command and so bumps the
// profile version like the other commands.
ApiResult<ApiReply> revoke_sessions(RequestContext& ctx, ModuleServices& services) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto reason = body.reason("reason");
  auto expected = body.version("expectedProfileVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto command = begin_command(ctx, services, *expected);
  if (!command)
    return std::unexpected(command.error());
  OwnerCommand& c = **command;
  if (auto r = revoke_owner_sessions(ctx.db, c.owner.id, c.now); !r)
    return std::unexpected(r.error());
  AuditEntry entry = owner_entry(c.owner, "OWNER_SESSIONS_REVOKE", "撤销老板全部会话", *reason);
  entry.after = {{"sessionsRevoked", true}};
  return data(c.finish(std::move(entry)));
}

// The new password is generated on the server and returned once in the reply; the database gets
// only its hash.
ApiResult<ApiReply> reset_owner_password(RequestContext& ctx, ModuleServices& services) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto reason = body.reason("reason");
  auto expected = body.version("expectedProfileVersion");
  // Stands where other handlers call errors.result(): it receives the collected errors, and the
  // code below dereferences reason and expected on the strength of it passing.
  if (auto r = check_admin_password(ctx, services, errors, body); !r)
    return std::unexpected(r.error());
  // Generated and hashed before begin_command, so the hashing does not run while the transaction
  // is open.
  std::string temporary = generate_password();
  std::string hash = hash_password(temporary);
  auto command = begin_command(ctx, services, *expected);
  if (!command)
    return std::unexpected(command.error());
  OwnerCommand& c = **command;
  // Needs the loaded owner, so it comes after the version bump; returning here without finish()
  // leaves that bump uncommitted.
  if (c.owner.channel != "ACCOUNT_PASSWORD" || c.owner.username.empty())
    return std::unexpected(make_error(409, "OWNER_PASSWORD_RESET_UNSUPPORTED",
                                      "该老板不是账号密码注册，无法重置密码"));
  int64_t expires = c.now + kTemporaryPasswordTtlMs;
  // Must come before the password UPDATE: it also creates the owner_security row, without which
  // the new hash would be written to no row and the reset would appear to succeed.
  if (auto r = revoke_owner_sessions(ctx.db, c.owner.id, c.now); !r)
    return std::unexpected(r.error());
  auto secret = ctx.db.prepare("UPDATE owner_security SET password_hash = ?2 WHERE owner_id = ?1");
  // Clearing login_locked_until lifts a running lock, which would otherwise keep the owner from
  // using the temporary password.
  auto flags = ctx.db.prepare(
      "UPDATE owners SET must_change_password = 1, temporary_password_expires_at = ?2, "
      "password_changed_at = ?3, login_locked_until = NULL WHERE id = ?1");
  if (!secret || !flags)
    return std::unexpected(failure(secret ? flags.error() : secret.error()));
  if (auto r = secret->bind(1, c.owner.id).bind(2, hash).run(); !r)
    return std::unexpected(failure(r.error()));
  if (auto r = flags->bind(1, c.owner.id).bind(2, expires).bind(3, c.now).run(); !r)
    return std::unexpected(failure(r.error()));
  AuditEntry entry = owner_entry(c.owner, "OWNER_PASSWORD_RESET", "重置老板密码", *reason);
  // Records the reset and its expiry, but not the password itself.
  entry.after = {{"mustChangePassword", true}, {"temporaryPasswordExpiresAt", iso_time(expires)}};
  // Only success matters here; the owner JSON that finish() returns is dropped, and the reply is
  // built after the commit, so a password is never handed out for a reset that was not stored.
  auto owner = c.finish(std::move(entry));
  if (!owner)
    return std::unexpected(owner.error());
  ApiReply reply;
  reply.data = {{"username", c.owner.username},
                {"temporaryPassword", temporary},
                {"expiresAt", iso_time(expires)}};
  return reply;
}

// The super administrator check precedes all parsing, so anyone else gets 403 whatever the body
// holds.
ApiResult<ApiReply> change_owner_number(RequestContext& ctx, ModuleServices& services) {
  auto super = is_super_admin(ctx.db, ctx.actor->user_id);
  if (!super)
    return std::unexpected(super.error());
  if (!*super)
    return std::unexpected(make_error(403, "FORBIDDEN", "仅超级管理员可以修改老板 V 号"));
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto reason = body.reason("reason");
  auto expected = body.version("expectedProfileVersion");
  // Read before check_admin_password so that an invalid number is among the errors handed to it.
  auto number = body.business_no("businessNo", 'V');
  if (auto r = check_admin_password(ctx, services, errors, body); !r)
    return std::unexpected(r.error());
  auto command = begin_command(ctx, services, *expected);
  if (!command)
    return std::unexpected(command.error());
  OwnerCommand& c = **command;
  // The number pool and the owner's row change in one transaction. The order counts find former
  // numbers through the pool, by holder and the RETIRED state, so updating owner_no alone would
  // lose sight of the orders placed under the old one.
  if (auto r =
          move_business_number(ctx.db, 'V', c.owner.owner_no, *number, c.owner.document_id, c.now);
      !r)
    return std::unexpected(r.error());
  // Existing orders are not rewritten; they keep the number they were placed under.
  auto update = ctx.db.prepare("UPDATE owners SET owner_no = ?2 WHERE id = ?1");
  if (!update)
    return std::unexpected(failure(update.error()));
  if (auto r = update->bind(1, c.owner.id).bind(2, *number).run(); !r)
    return std::unexpected(failure(r.error()));
  AuditEntry entry = owner_entry(c.owner, "OWNER_BUSINESS_NO_CHANGE", "修改老板 V 号", *reason);
  entry.before = {{"ownerNo", c.owner.owner_no}};
  entry.after = {{"ownerNo", *number}};
  return data(c.finish(std::move(entry)));
}

ApiResult<ApiReply> owner_order_stats(RequestContext& ctx, ModuleServices&) {
  auto owner = ctx.db.prepare("SELECT owner_no, document_id FROM owners WHERE document_id = ?1");
  if (!owner)
    return std::unexpected(failure(owner.error()));
  if (!owner->bind(1, ctx.route.param("ownerId")).step())
    return std::unexpected(owner_not_found());
  std::string owner_no = owner->text_at(0), document_id = owner->text_at(1);
  // Both values were copied into strings above, because the row can no longer be read after the
  // reset.
  owner->reset();
  // UNION ALL is essential: with 3 orders of one status under the current number and 2 under a
  // former one it counts 5, whereas UNION would merge equal status rows and count 1.
  auto counts = ctx.db.prepare(
      "SELECT status, COUNT(*) FROM (SELECT status FROM orders WHERE owner_no = ?1 UNION ALL "
      "SELECT status FROM orders WHERE owner_no IN (SELECT number FROM business_number_pool "
      "WHERE holder_document_id = ?2 AND state = 'RETIRED')) GROUP BY status");
  if (!counts)
    return std::unexpected(failure(counts.error()));
  counts->bind(1, owner_no).bind(2, document_id);
  std::map<std::string, int64_t> by_status;
  while (counts->step())
    by_status[counts->text_at(0)] = counts->int_at(1);
  // The loop ends on an error just as it does after the last row, so without this check partial
  // counts would pass as complete.
  if (!counts->error().empty())
    return std::unexpected(failure(counts->error()));
  int64_t total = 0, active = 0;
  std::map<std::string_view, int64_t> stage_counts;
  nlohmann::json statuses = nlohmann::json::object();
  // Walks the known statuses rather than the query's rows, so a status without orders is still
  // reported, as 0, and total is the sum of the byStatus values.
  for (auto status : order_statuses()) {
    auto it = by_status.find(std::string(status));
    int64_t n = it == by_status.end() ? 0 : it->second;
    statuses[std::string(status)] = n;
    // order_stage is dereferenced unchecked, so a status added to order_statuses() must also be
    // given a stage.
    stage_counts[*order_stage(status)] += n;
    total += n;
    if (is_active_order_status(status))
      active += n;
  }
  nlohmann::json stages = nlohmann::json::array();
  // order_stages() sets the order of the array, and operator[] supplies 0 for a stage that no
  // status mapped to.
  for (auto stage : order_stages())
    stages.push_back({{"stage", stage}, {"count", stage_counts[stage]}});
  ApiReply reply;
  reply.data = {{"total", total},
                {"active", active},
                {"byStage", std::move(stages)},
                {"byStatus", std::move(statuses)},
                {"asOf", iso_time(now_millis())}};
  return reply;
}

ApiResult<ApiReply> owner_wallet(RequestContext& ctx, ModuleServices&) {
  auto owner = ctx.db.prepare("SELECT document_id FROM owners WHERE document_id = ?1");
  if (!owner)
    return std::unexpected(failure(owner.error()));
  // Settles first that the owner exists, so an unknown id answers 404 and is not mistaken for an
  // owner without a wallet.
  if (!owner->bind(1, ctx.route.param("ownerId")).step())
    return std::unexpected(owner_not_found());
  std::string document_id = owner->text_at(0);
  owner->reset();
  auto wallet = money::wallet_of(ctx.db, "OWNER", document_id);
  if (!wallet)
    return std::unexpected(failure(wallet.error()));
  ApiReply reply;
  // A wallet that was never opened is said so, never shown as a zero balance.
  reply.data = wallet->value_or(nlohmann::json{{"walletStatus", "NOT_PROVISIONED"},
                                               {"accountId", nullptr},
                                               {"accountNo", nullptr},
                                               {"availableAmount", nullptr},
                                               {"frozenAmount", nullptr},
                                               {"totalAmount", nullptr}});
  // Added after the choice above, so both an opened wallet and the placeholder carry the time of
  // the reading.
  reply.data["asOf"] = iso_time(now_millis());
  return reply;
}

// 10 << 20 is 10,485,760, so 10 MiB for each type. The list should agree with the types
// sniff_image_type recognises and with the error text in upload_avatar.
constexpr UploadType kAvatarTypes[] = {
    {"image/jpeg", 10 << 20}, {"image/png", 10 << 20}, {"image/webp", 10 << 20}};

// Only stores the image and answers its file record; no owner is touched. The client attaches it
// afterwards by sending the file's id as avatarFileId to update_owner, which accepts only files
// with this purpose.
ApiResult<ApiReply> upload_avatar(RequestContext& ctx, ModuleServices& services) {
  auto parts = parse_multipart(ctx.http.header("content-type").value_or(""), ctx.body);
  if (!parts)
    return std::unexpected(parts.error());
  FieldErrors errors;
  const FormPart* purpose = find_part(*parts, "purpose");
  const FormPart* file = find_part(*parts, "file");
  if (purpose == nullptr || purpose->data != "PROFILE_AVATAR")
    errors.add({"purpose"}, "用途必须是 PROFILE_AVATAR");
  if (file == nullptr || !file->file_name)
    errors.add({"file"}, "请上传头像文件");
  std::optional<std::string_view> type;
  // The type is taken from the file's bytes, not from what the client declared. The guard also
  // keeps a missing file from getting a second, misleading format error.
  if (file != nullptr && file->file_name) {
    type = sniff_image_type(file->data);
    if (!type)
      errors.add({"file"}, "头像只支持 JPEG、PNG 或 WebP 图片");
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  // The file record is written inside the transaction, so it is committed together with its audit
  // entry. type can be dereferenced because a missing type has already ended the request through
  // errors.
  auto stored = services.files.put(ctx.db, file->data, *file->file_name, *type, "PROFILE_AVATAR",
                                   ctx.actor->user_id, kAvatarTypes);
  if (!stored)
    return std::unexpected(stored.error());
  AuditEntry entry{.module = "OWNER",
                   .action = "OWNER_AVATAR_UPLOAD",
                   .action_label = "上传老板头像",
                   .target = {"BUSINESS_FILE", stored->file_name, "", stored->document_id},
                   .reason = "",
                   .before = nullptr,
                   .after = file_json(*stored)};
  return committed(ctx, tx, entry, file_json(*stored), 201);
}

}  // namespace

// The operation ids must match those of the operation table, since that is how a request finds its
// handler. A new route whose body or reply carries a password needs false as its last value, as
// the two below have.
void register_owner_routes(RouteRegistry& routes, ModuleServices& services) {
  // The reset answers a temporary password and the number change carries the operator's own
  // password: neither reply nor body fingerprint is kept.
  static constexpr AccountsRoute kRoutes[] = {
      {"admin_get_admin_esports_v1_owners", list_owners, true},
      {"admin_get_admin_esports_v1_owners_ownerId", get_owner, true},
      {"admin_patch_admin_esports_v1_owners_ownerId", update_owner, true},
      {"admin_post_admin_esports_v1_owners_ownerId_account_status", update_owner_status, true},
      {"admin_post_admin_esports_v1_owners_ownerId_sessions_revoke", revoke_sessions, true},
      {"admin_post_admin_esports_v1_owners_ownerId_reset_password", reset_owner_password, false},
      {"admin_post_admin_esports_v1_owners_ownerId_business_no", change_owner_number, false},
      {"admin_get_admin_esports_v1_owners_ownerId_order_stats", owner_order_stats, true},
      {"admin_get_admin_esports_v1_owners_ownerId_wallet", owner_wallet, true},
      {"admin_post_admin_esports_v1_files_owner_profile_images", upload_avatar, true},
  };
  add_routes(routes, services, kRoutes);
}

}  // namespace quvo::server::accounts
