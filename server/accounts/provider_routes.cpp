// Service-provider accounts: the list and options, the profile, and the account commands.
// Every profile change raises `profileVersion`, and a command decided on an older one is
// refused with the code the console reloads on.
#include "accounts/accounts_routes.h"
#include "accounts/accounts_rules.h"
#include "accounts/provider_capabilities.h"
#include "accounts/provider_growth.h"
#include "accounts/provider_statistics.h"
#include "auth_service.h"
#include "configuration/dictionary_cache.h"
#include "crypto.h"
#include "demo_seed.h"
#include "list_page.h"
#include "reviews/reviews.h"
#include "schema.h"
#include "versions.h"

namespace quvo::server::accounts {
namespace {

// This caps only how many order numbers a refused block reports. A single active order is enough
// to refuse it, so changing the cap never changes the decision.
constexpr int kMaxListedActiveOrders = 20;

ApiError failure(const std::string& what) {
  return internal_failure(what);
}

// begin_command hands this to bump_version, which then looks the row up by `document_id`. The row
// is therefore named by the document id, not by the numeric id the other updates here use.
constexpr VersionedTable kProviders{"service_providers", "document_id", kOrderVersionConflict,
                                    "SERVICE_PROVIDER_NOT_FOUND", "打手账号不存在"};

// How many of the provider `p`'s orders (as `o`) meet `status_condition`: a sum over the
// disjoint parts, each read through its index.
std::string provider_order_count(const std::string& status_condition) {
  // The opening bracket is written with the first part and the closing one at the end, so two
  // parts give "((SELECT ...) + (SELECT ...))". At least one part is needed for valid SQL. An
  // order matching two parts would be counted twice, and since each part is joined to the status
  // by a plain AND, a part with a bare OR would need its own brackets.
  std::string sum;
  for (const auto& part : provider_order_conditions("p.id", "p.provider_no", "p.document_id"))
    sum += (sum.empty() ? "(" : " + ") + std::string("(SELECT COUNT(*) FROM orders o WHERE ") +
           part + " AND " + status_condition + ")";
  return sum + ")";
}

// The public rating kept by the reviews over visible reviews: its count and its sum.
constexpr const char* kRatingColumns =
    "COALESCE((SELECT review_count FROM service_provider_ratings WHERE provider_id = p.id), 0), "
    "COALESCE((SELECT rating_sum FROM service_provider_ratings WHERE provider_id = p.id), 0)";

// `count_column` holds the review count and the column right after it the sum, the order
// kRatingColumns selects them in. The average comes in hundredths: 4 reviews with a sum of 18 give
// 450, sent as 4.5. When there is no average the field is null, so a provider without a rating is
// not shown as rated 0.
nlohmann::json rating_json(const Statement& row, int count_column) {
  auto rating = reviews::average_hundredths(row.int_at(count_column + 1), row.int_at(count_column));
  return rating ? nlohmann::json(static_cast<double>(*rating) / 100.0) : nlohmann::json(nullptr);
}

// The order of these columns is a contract, because the readers fetch them by position: 0 to 16
// are the plain `p.` columns, 17 the active orders, 18 the completed ones, 19 the review count and
// 20 the rating sum. A new column belongs at the end, or the indexes in provider_row,
// provider_detail and load_provider must move with it.
std::string provider_columns() {
  return "p.id, p.document_id, p.provider_no, p.display_name, p.username, p.bio, p.level, "
         "p.growth_points, p.level_protected_until, p.work_status, p.display_status, p.featured, "
         "p.blocked, p.must_change_password, p.historical_record_summary, p.version, "
         "p.created_at, " +
         provider_order_count("o.status IN (" + active_order_statuses() + ")") + ", " +
         provider_order_count("o.status = 'COMPLETED'") + ", " + kRatingColumns;
}

// The alias `p` is required, since the order counts, the rating subqueries, the filters and the
// sort keys all name the provider row by it.
constexpr const char* kProviderFrom = "FROM service_providers p";

// A profile saved without a text stores an empty string, so both NULL and "" are answered as null
// and the client sees one form of "not filled in".
nlohmann::json text_or_null(const Statement& row, int column) {
  if (row.is_null(column) || row.text_at(column).empty())
    return nullptr;
  return row.text_at(column);
}

// Works only on a row selected with provider_columns(). `availableForBooking` is derived here and
// not stored: an unblocked provider who is PAUSED gives false, and so does a blocked one whatever
// his work status. provider_options repeats the same rule over its own columns, so the two must
// change together.
nlohmann::json provider_row(const Statement& row) {
  bool blocked = row.int_at(12) == 1;
  std::string work = row.text_at(9), display = row.text_at(10);
  // NULL is tested before the conversion because reading it as a number would turn "no protection"
  // into a real point in time.
  nlohmann::json protected_until =
      row.is_null(8) ? nlohmann::json(nullptr) : nlohmann::json(iso_time(row.int_at(8)));
  return {{"documentId", row.text_at(1)},
          {"serviceProviderNo", row.text_at(2)},
          {"displayName", row.text_at(3)},
          {"avatarUrl", nullptr},
          {"profileVersion", row.int_at(15)},
          {"blocked", blocked},
          {"workStatus", work},
          {"displayStatus", display},
          {"availableForBooking", !blocked && work == "AVAILABLE"},
          {"featured", row.int_at(11) == 1},
          {"level", row.text_at(6)},
          {"growthPoints", row.int_at(7)},
          {"levelProtectedUntil", protected_until},
          {"activeOrderCount", row.int_at(17)},
          {"completedOrderCount", row.int_at(18)},
          {"averageRating", rating_json(row, 19)},
          {"reviewCount", row.int_at(19)},
          {"mustChangePassword", row.int_at(13) == 1},
          {"createdAt", iso_time(row.int_at(16))}};
}

// Adds the two long texts that list rows leave out. Column 5 is the bio and 14 the historical
// record.
nlohmann::json provider_detail(const Statement& row) {
  nlohmann::json provider = provider_row(row);
  provider["bio"] = text_or_null(row, 5);
  provider["historicalRecordSummary"] = text_or_null(row, 14);
  return provider;
}

// A snapshot of one provider as load_provider found him. Commands use the typed fields for their
// checks and statements, and `json` as the reply. After an update the record still holds the old
// values, which is what the "before" side of the audit entries relies on.
struct ProviderRecord {
  int64_t id = 0;
  std::string document_id;
  std::string provider_no;
  std::string display_name;
  std::string username;
  std::string work_status;
  bool blocked = false;
  nlohmann::json json;
};

// Runs on the caller's connection, so inside a command it also sees that command's own uncommitted
// changes. create_provider and finish depend on this to read back what they have just written.
ApiResult<ProviderRecord> load_provider(Database& db, const std::string& document_id) {
  auto find = db.prepare("SELECT " + provider_columns() + " " + kProviderFrom +
                         " WHERE p.document_id = ?1");
  if (!find)
    return std::unexpected(failure(find.error()));
  find->bind(1, document_id);
  if (!find->step()) {
    // step() is false both for a failed read and for no row. The error text tells them apart, so a
    // database failure is not reported as an unknown provider.
    if (!find->error().empty())
      return std::unexpected(failure(find->error()));
    return std::unexpected(make_error(404, "SERVICE_PROVIDER_NOT_FOUND", "打手账号不存在"));
  }
  ProviderRecord record{.id = find->int_at(0),
                        .document_id = find->text_at(1),
                        .provider_no = find->text_at(2),
                        .display_name = find->text_at(3),
                        .username = find->text_at(4),
                        .work_status = find->text_at(9),
                        .blocked = find->int_at(12) == 1,
                        .json = provider_detail(*find)};
  // Everything needed has been taken from the row by now. The statement is released before the
  // capability query runs on the same connection, and the row must not be read after this.
  find->reset();
  if (auto r = add_capability_fields(db, record.id, record.json); !r)
    return std::unexpected(r.error());
  return record;
}

// The target carries the name and number of the record passed in. For a command that is the
// provider before the change, so a number change is filed under the old number. `before` and
// `after` start as null and each handler fills in those that apply.
AuditEntry provider_entry(const ProviderRecord& provider, std::string action, std::string label,
                          std::string reason) {
  return AuditEntry{.module = "SERVICE_PROVIDER",
                    .action = std::move(action),
                    .action_label = std::move(label),
                    .target = {"SERVICE_PROVIDER", provider.display_name, provider.provider_no,
                               provider.document_id},
                    .reason = std::move(reason),
                    .before = nullptr,
                    .after = nullptr};
}

// Stores a new sign-in secret (or only ends the sessions when `hash` is empty).
ApiResult<void> set_security(Database& db, int64_t provider_id, const std::string& hash,
                             int64_t now) {
  // NULLIF turns an empty hash into NULL, and on an existing row COALESCE then keeps the stored
  // hash. With "" only `sessions_revoked_at` moves to `now`; with a real hash both change. If the
  // provider has no row yet, an empty hash inserts one without a password.
  auto upsert = db.prepare(
      "INSERT INTO service_provider_security(provider_id, password_hash, sessions_revoked_at) "
      "VALUES(?1, NULLIF(?2, ''), ?3) ON CONFLICT(provider_id) DO UPDATE SET "
      "password_hash = COALESCE(NULLIF(?2, ''), password_hash), sessions_revoked_at = ?3");
  if (!upsert)
    return std::unexpected(failure(upsert.error()));
  if (auto r = upsert->bind(1, provider_id).bind(2, hash).bind(3, now).run(); !r)
    return std::unexpected(failure(r.error()));
  return {};
}

// These lists check both the profile body and the list filters. "AVAILABLE" and "PAUSED" also
// appear as literals in the availability rule, the blocked check and the block statement, so a
// renamed value has to change there too.
const std::vector<std::string> kWorkStatuses = {"AVAILABLE", "PAUSED"};
const std::vector<std::string> kDisplayStatuses = {"VISIBLE", "HIDDEN"};

// Holds values that have passed the field checks. read_profile fills it by position, so the order
// of the members matters: swapping two strings would still compile and store them in the wrong
// columns.
struct Profile {
  std::string display_name;
  std::string bio;
  std::string level;
  std::string work_status;
  std::string display_status;
  bool featured = false;
  std::string records;
};

// The profile fields of a create or an edit; the contact check runs once they are valid.
ApiResult<Profile> read_profile(Database& db, Reader& body, FieldErrors& errors) {
  // The allowed levels are read from the dictionary on each call, so a level is checked against
  // the current entries and not against a list fixed in the code.
  auto levels = configuration::dictionary_values(db, "SERVICE_PROVIDER_LEVEL");
  if (!levels)
    return std::unexpected(levels.error());
  auto name = body.text("displayName", {.required = true, .max_chars = 40});
  auto bio = body.text("bio", {.required = false, .max_chars = 2000});
  auto level = body.enumeration("level", *levels);
  auto work = body.enumeration("workStatus", kWorkStatuses);
  auto display = body.enumeration("displayStatus", kDisplayStatuses);
  auto featured = body.boolean("featured");
  auto records = body.text("historicalRecordSummary", {.required = false, .max_chars = 3000});
  // `errors` belongs to the caller, so mistakes the caller recorded before this call are returned
  // here together with the profile's own. create_provider and update_provider count on it: they
  // read `username` and `expectedProfileVersion` first and later dereference them without a check
  // of their own.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // The dereferences hold because the check above has already returned on any field error.
  // Optional texts that were left out become empty strings.
  Profile profile{*name,     bio.value_or(""),    *level, *work, *display,
                  *featured, records.value_or("")};
  // A second collector keeps contact details apart from ordinary field errors, as they have their
  // own status and code. Both texts are checked before returning, so one reply can name both
  // fields.
  FieldErrors contact;
  if (has_contact_details(profile.bio))
    contact.add({"bio"}, "个人简介不能包含手机号、微信、QQ、邮箱或外部链接等联系方式");
  if (has_contact_details(profile.records))
    contact.add({"historicalRecordSummary"},
                "历史战绩不能包含手机号、微信、QQ、邮箱或外部链接等联系方式");
  if (!contact.empty()) {
    // Only the status, code and message are replaced. The rest of the error, built from the
    // collected fields, stays as it is.
    ApiError error = contact.to_error();
    error.status = 422;
    error.code = "SERVICE_PROVIDER_PROFILE_CONTACT_FORBIDDEN";
    error.message = "资料中不能包含手机号、微信、QQ、邮箱或外部链接等联系方式，请删除后再提交";
    return std::unexpected(error);
  }
  return profile;
}

// The "after" side of the audit entry for a create or an edit. The keys are the same as in the
// request body, so the two can be compared directly.
nlohmann::json profile_json(const Profile& p) {
  return {{"displayName", p.display_name},
          {"bio", p.bio},
          {"level", p.level},
          {"workStatus", p.work_status},
          {"displayStatus", p.display_status},
          {"featured", p.featured},
          {"historicalRecordSummary", p.records}};
}

ApiResult<ApiReply> data(nlohmann::json value) {
  ApiReply reply;
  reply.data = std::move(value);
  return reply;
}

// ---- handlers ----

ApiResult<ApiReply> list_providers(RequestContext& ctx, ModuleServices&) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kSorts[] = {{"createdAt", "p.created_at", "p.id"}};
  auto request = read_list_request(query, kSorts, "createdAt:desc");
  auto keyword = query.text("keyword", {.required = false, .max_chars = 64});
  auto blocked = query.boolean("blocked", Presence::kOptional);
  auto work = query.enumeration("workStatus", kWorkStatuses, Presence::kOptional);
  auto display = query.enumeration("displayStatus", kDisplayStatuses, Presence::kOptional);
  auto level = query.text("level", {.required = false, .max_chars = 32});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(provider_columns(), kProviderFrom);
  // An empty keyword counts as no filter. With a keyword such as "d200001" the number matches
  // through upper(), while "d2000" does not match that number and can only hit a display name
  // containing it.
  if (keyword && !keyword->empty()) {
    // A D number is matched whole (any case), a display name anywhere in it.
    list.where("p.provider_no = upper(?) OR p.display_name LIKE ? ESCAPE '\\'",
               {*keyword, like_contains(*keyword)});
  }
  // This tests whether the parameter was sent, not its value: `blocked=false` lists only the
  // accounts that are not blocked, and leaving it out lists both kinds.
  if (blocked)
    list.where("p.blocked = ?", {int64_t{*blocked ? 1 : 0}});
  if (work)
    list.where("p.work_status = ?", {*work});
  if (display)
    list.where("p.display_status = ?", {*display});
  if (level)
    list.where("p.level = ?", {*level});
  auto page = list.run(ctx.db, *request, provider_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

ApiResult<ApiReply> provider_options(RequestContext& ctx, ModuleServices&) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kSorts[] = {{"serviceProviderNo", "p.provider_no", "p.id"}};
  auto request = read_list_request(query, kSorts, "serviceProviderNo:asc");
  auto keyword = query.text("keyword", {.required = false, .max_chars = 64});
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  // The same figures as the provider's card.
  ListQuery list(
      "p.document_id, p.provider_no, p.display_name, p.level, p.blocked, "
      "p.work_status, " +
          provider_order_count("o.status = 'COMPLETED'") + ", " + kRatingColumns,
      kProviderFrom);
  if (keyword && !keyword->empty()) {
    // As in the provider list: a D number whole (any case), a display name anywhere in it.
    list.where("p.provider_no = upper(?) OR p.display_name LIKE ? ESCAPE '\\'",
               {*keyword, like_contains(*keyword)});
  }
  // The indexes follow the shorter select list above, not provider_columns(): 4 is blocked, 5 the
  // work status, 6 the completed orders, 7 the review count and 8 the rating sum. Blocked and
  // paused providers are not filtered out; they are listed with `availableForBooking` false.
  auto page = list.run(ctx.db, *request, [](const Statement& row) {
    return nlohmann::json{
        {"documentId", row.text_at(0)},
        {"serviceProviderNo", row.text_at(1)},
        {"displayName", row.text_at(2)},
        {"level", row.text_at(3)},
        {"avatarUrl", nullptr},
        {"averageRating", rating_json(row, 7)},
        {"completedOrderCount", row.int_at(6)},
        {"availableForBooking", row.int_at(4) == 0 && row.text_at(5) == "AVAILABLE"}};
  });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

ApiResult<ApiReply> get_provider(RequestContext& ctx, ModuleServices&) {
  auto provider = load_provider(ctx.db, ctx.route.param("service_providerId"));
  if (!provider)
    return std::unexpected(provider.error());
  return data(std::move(provider->json));
}

// The next number of the automatic pool: above every provider number, skipping numbers the
// pool holds back or retired and any an order already names.
ApiResult<std::string> next_provider_number(Database& db) {
  // Drops the leading letter and takes the largest numeric part. Numbers longer than 16 characters
  // are left out, which keeps the value at 15 digits or fewer, well inside a 64-bit integer.
  auto top = db.prepare(
      "SELECT MAX(CAST(substr(provider_no, 2) AS INTEGER)) FROM service_providers WHERE "
      "length(provider_no) <= 16");
  // Adds up three counts for one candidate, so any sum above zero means that the pool, an order or
  // a provider already names it.
  auto taken = db.prepare(
      "SELECT (SELECT COUNT(*) FROM business_number_pool WHERE number = ?1) + (SELECT COUNT(*) "
      "FROM orders WHERE service_provider_no = ?1) + (SELECT COUNT(*) FROM service_providers "
      "WHERE provider_no = ?1)");
  if (!top || !taken)
    return std::unexpected(failure("preparing the provider number"));
  // 200000 is the lowest number given out automatically. If the highest provider number is D200041
  // the search starts at 200042; if it is D150, or there are no providers, it starts at 200000.
  int64_t number = 200'000;
  if (top->step() && !top->is_null(0))
    number = std::max<int64_t>(number, top->int_at(0) + 1);
  // Tries candidates upwards until one is free. With 200042 held by the pool and 200043 named by
  // an order, the result is built from 200044. The reset lets the same statement be bound again
  // for the next candidate.
  for (;; ++number) {
    std::string candidate = numbered("D", number);
    taken->bind(1, candidate);
    if (!taken->step())
      return std::unexpected(failure(taken->error()));
    bool used = taken->int_at(0) > 0;
    taken->reset();
    if (!used)
      return candidate;
  }
}

ApiResult<ApiReply> create_provider(RequestContext& ctx, ModuleServices&) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto username = body.text("username", {.required = true, .max_chars = 80});
  // The format error goes into the shared collector without returning, so the operator gets it
  // together with any mistakes in the profile fields.
  if (username && !is_valid_provider_login_name(*username)) {
    errors.add({"username"},
               "登录账号需以英文字母开头，可包含数字、点、下划线和短横线，共 3-80 位");
  }
  auto profile = read_profile(ctx.db, body, errors);
  if (!profile)
    return std::unexpected(profile.error());
  // The password is generated and hashed before the transaction starts, so the transaction is not
  // held open for that work. The plain text is used only for the hash and for the reply; the
  // database gets the hash.
  std::string temporary = generate_password();
  std::string hash = hash_password(temporary);
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  // Login names are compared without regard to case, so "Anna" is refused when "anna" exists. The
  // name is still stored as it was typed.
  auto clash = ctx.db.prepare("SELECT 1 FROM service_providers WHERE lower(username) = lower(?1)");
  if (!clash)
    return std::unexpected(failure(clash.error()));
  if (clash->bind(1, *username).step())
    return std::unexpected(
        make_error(409, "SERVICE_PROVIDER_USERNAME_TAKEN", "该登录账号已被使用，请换一个"));
  clash->reset();
  // Chosen after the transaction has begun and before the insert, so that picking the number and
  // storing it belong to the same transaction.
  auto number = next_provider_number(ctx.db);
  if (!number)
    return std::unexpected(number.error());
  std::string document_id = crypto::uuid_v4();
  // `must_change_password` is fixed at 1 because the stored password is a generated one. Columns
  // not named here, such as `blocked`, `version` and `growth_points`, take the defaults of the
  // table.
  auto insert = ctx.db.prepare(
      "INSERT INTO service_providers(document_id, provider_no, username, display_name, bio, "
      "level, work_status, display_status, featured, historical_record_summary, "
      "must_change_password, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1, ?11)");
  if (!insert)
    return std::unexpected(failure(insert.error()));
  insert->bind(1, document_id).bind(2, *number).bind(3, *username);
  insert->bind(4, profile->display_name).bind(5, profile->bio).bind(6, profile->level);
  insert->bind(7, profile->work_status).bind(8, profile->display_status);
  insert->bind(9, profile->featured ? 1 : 0).bind(10, profile->records).bind(11, now_millis());
  if (auto r = insert->run(); !r)
    return std::unexpected(failure(r.error()));
  // last_insert_id() is the new provider's id only until another row is inserted, so it has to be
  // read straight after the insert above.
  if (auto r = set_security(ctx.db, ctx.db.last_insert_id(), hash, now_millis()); !r)
    return std::unexpected(r.error());
  auto created = load_provider(ctx.db, document_id);
  if (!created)
    return std::unexpected(created.error());
  // The audit entry receives the profile, the login name and the number, but not the temporary
  // password, which goes only into the reply below. Keep it that way when adding fields.
  AuditEntry entry = provider_entry(*created, "SERVICE_PROVIDER_CREATE", "新建打手账号", "");
  entry.after = profile_json(*profile);
  entry.after["username"] = *username;
  entry.after["serviceProviderNo"] = *number;
  return committed(ctx, tx, entry,
                   {{"documentId", document_id},
                    {"serviceProviderNo", *number},
                    {"username", *username},
                    {"temporaryPassword", temporary}},
                   201);
}

// A command on one provider: the transaction, the provider as read inside it, and the
// version bump when the command names one.
struct ProviderCommand {
  // `now` is taken once when the command is built, so every timestamp a handler writes from it is
  // the same. `provider` is the state before the handler's own changes.
  Transaction tx;
  ProviderRecord provider;
  int64_t now = now_millis();
};

ApiResult<std::unique_ptr<ProviderCommand>> begin_command(RequestContext& ctx,
                                                          std::optional<int64_t> expected) {
  // The transaction is built directly inside the heap object, so it is neither copied nor moved,
  // and the handler keeps it through the pointer until it has finished.
  auto command = std::unique_ptr<ProviderCommand>(new ProviderCommand{Transaction(ctx.db), {}});
  if (!command->tx.began())
    return std::unexpected(failure(command->tx.error()));
  auto provider = load_provider(ctx.db, ctx.route.param("service_providerId"));
  if (!provider)
    return std::unexpected(provider.error());
  command->provider = std::move(*provider);
  // The version is compared and raised in the same transaction that loaded the provider, before
  // the handler makes its own checks. A handler that refuses after this point must return without
  // committing, or the version would rise with no change behind it. `provider.json` still shows
  // the old version.
  if (expected) {
    auto version = bump_version(ctx.db, kProviders, command->provider.document_id, *expected);
    if (!version)
      return std::unexpected(version.error());
  }
  return command;
}

// Loads the provider again while the transaction is still open, so the reply shows the new values
// and the raised version. The console can send that `profileVersion` with its next command.
ApiResult<ApiReply> finish(RequestContext& ctx, ProviderCommand& c, const AuditEntry& entry) {
  auto after = load_provider(ctx.db, c.provider.document_id);
  if (!after)
    return std::unexpected(after.error());
  return committed(ctx, c.tx, entry, std::move(after->json));
}

ApiResult<ApiReply> update_provider(RequestContext& ctx, ModuleServices&) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  // Must be read before read_profile, which reports a missing or bad version along with the
  // profile errors. Only then may `*expected` be used below.
  auto expected = body.version("expectedProfileVersion");
  auto profile = read_profile(ctx.db, body, errors);
  if (!profile)
    return std::unexpected(profile.error());
  auto command = begin_command(ctx, *expected);
  if (!command)
    return std::unexpected(command.error());
  ProviderCommand& c = **command;
  // The check uses the blocked state loaded inside the transaction. Other edits to a blocked
  // provider are still accepted as long as the body says PAUSED.
  if (c.provider.blocked && profile->work_status == "AVAILABLE") {
    FieldErrors bad;
    bad.add({"workStatus"}, "账号禁用期间接单状态固定为暂停");
    ApiError error = bad.to_error();
    error.status = 409;
    error.code = "SERVICE_PROVIDER_BLOCKED";
    error.message = "账号禁用期间接单状态固定为暂停，请先恢复账号";
    return std::unexpected(error);
  }
  nlohmann::json before = c.provider.json;
  // All seven profile fields are written each time, so the body has to carry the whole profile. An
  // edit sent without `bio`, for example, clears the stored one.
  auto update = ctx.db.prepare(
      "UPDATE service_providers SET display_name = ?2, bio = ?3, level = ?4, work_status = ?5, "
      "display_status = ?6, featured = ?7, historical_record_summary = ?8 WHERE id = ?1");
  if (!update)
    return std::unexpected(failure(update.error()));
  update->bind(1, c.provider.id).bind(2, profile->display_name).bind(3, profile->bio);
  update->bind(4, profile->level).bind(5, profile->work_status);
  update->bind(6, profile->display_status).bind(7, profile->featured ? 1 : 0);
  if (auto r = update->bind(8, profile->records).run(); !r)
    return std::unexpected(failure(r.error()));
  AuditEntry entry =
      provider_entry(c.provider, "SERVICE_PROVIDER_PROFILE_UPDATE", "修改打手资料", "");
  entry.before = {{"displayName", before["displayName"]},
                  {"level", before["level"]},
                  {"workStatus", before["workStatus"]},
                  {"displayStatus", before["displayStatus"]},
                  {"featured", before["featured"]}};
  entry.after = profile_json(*profile);
  return finish(ctx, c, entry);
}

ApiResult<ApiReply> reset_provider_password(RequestContext& ctx, ModuleServices&) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto reason = body.reason("reason");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  std::string temporary = generate_password();
  std::string hash = hash_password(temporary);
  // No version is expected here, so a reset neither conflicts with a profile edit made in the
  // meantime nor raises the version itself.
  auto command = begin_command(ctx, std::nullopt);
  if (!command)
    return std::unexpected(command.error());
  ProviderCommand& c = **command;
  // The real hash replaces the old password and the same statement moves `sessions_revoked_at`, so
  // one call covers both the new secret and the end of the old sessions.
  if (auto r = set_security(ctx.db, c.provider.id, hash, c.now); !r)
    return std::unexpected(r.error());
  // Clearing `login_locked_until` lets the provider use the temporary password at once, even if
  // his account was locked when the reset was made.
  auto flag = ctx.db.prepare(
      "UPDATE service_providers SET must_change_password = 1, login_locked_until = NULL WHERE "
      "id = ?1");
  if (!flag)
    return std::unexpected(failure(flag.error()));
  if (auto r = flag->bind(1, c.provider.id).run(); !r)
    return std::unexpected(failure(r.error()));
  AuditEntry entry =
      provider_entry(c.provider, "SERVICE_PROVIDER_PASSWORD_RESET", "重置打手密码", *reason);
  entry.after = {{"mustChangePassword", true}, {"sessionsRevoked", true}};
  // Replies directly instead of through finish, because the operator needs the login name and the
  // temporary password and not the profile. The audit entry above records only the two flags.
  return committed(ctx, c.tx, entry,
                   {{"username", c.provider.username}, {"temporaryPassword", temporary}});
}

// The provider's active orders, newest first, at most a page of them.
ApiResult<std::vector<std::string>> active_order_numbers(Database& db,
                                                         const ProviderRecord& provider) {
  // The subquery finds orders through the provider's id, number and document id, bound as ?1 to
  // ?3. The statuses come from the same function as `activeOrderCount`. Orders created at the same
  // moment are sorted by id, which keeps the list stable.
  auto orders =
      db.prepare("SELECT order_no FROM orders WHERE id IN (" +
                 provider_order_ids("?1", "?2", "?3") + ") AND status IN (" +
                 active_order_statuses() + ") ORDER BY created_at DESC, id DESC LIMIT ?4");
  if (!orders)
    return std::unexpected(failure(orders.error()));
  orders->bind(1, provider.id).bind(2, provider.provider_no).bind(3, provider.document_id);
  orders->bind(4, int64_t{kMaxListedActiveOrders});
  std::vector<std::string> numbers;
  while (orders->step())
    numbers.push_back(orders->text_at(0));
  // The loop ends the same way on a failed read as on the last row. Without this check a failure
  // would look like "no active orders" and the account could be blocked while orders are still
  // running.
  if (!orders->error().empty())
    return std::unexpected(failure(orders->error()));
  return numbers;
}

ApiResult<ApiReply> update_provider_status(RequestContext& ctx, ModuleServices&) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto blocked = body.boolean("blocked");
  auto expected = body.version("expectedProfileVersion");
  auto reason = body.reason("reason");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto command = begin_command(ctx, *expected);
  if (!command)
    return std::unexpected(command.error());
  ProviderCommand& c = **command;
  // Only blocking has conditions; unblocking goes straight to the update. The orders are looked up
  // inside the command's transaction, before anything about the account itself is changed.
  if (*blocked) {
    auto active = active_order_numbers(ctx.db, c.provider);
    if (!active)
      return std::unexpected(active.error());
    if (!active->empty()) {
      return std::unexpected(make_error(409, "SERVICE_PROVIDER_HAS_ACTIVE_ORDERS",
                                        "该打手仍有进行中订单，请先完成改派后再禁用账号",
                                        {{"orderNos", *active}}));
    }
    // The empty hash ends the sessions but keeps the password, so after an unblock the provider
    // can sign in with the one he had.
    if (auto r = set_security(ctx.db, c.provider.id, "", c.now); !r)
      return std::unexpected(r.error());
  }
  // Blocking pauses the provider, and unblocking leaves him paused until an operator says.
  auto update = ctx.db.prepare(
      "UPDATE service_providers SET blocked = ?2, work_status = 'PAUSED' WHERE id = ?1");
  if (!update)
    return std::unexpected(failure(update.error()));
  if (auto r = update->bind(1, c.provider.id).bind(2, *blocked ? 1 : 0).run(); !r)
    return std::unexpected(failure(r.error()));
  AuditEntry entry =
      provider_entry(c.provider, *blocked ? "SERVICE_PROVIDER_BLOCK" : "SERVICE_PROVIDER_UNBLOCK",
                     *blocked ? "禁用打手账号" : "恢复打手账号", *reason);
  // "PAUSED" is written out to mirror the literal in the update above, whichever way `blocked`
  // goes. If that statement changes, this entry has to change as well.
  entry.before = {{"blocked", c.provider.blocked}, {"workStatus", c.provider.work_status}};
  entry.after = {{"blocked", *blocked}, {"workStatus", "PAUSED"}};
  return finish(ctx, c, entry);
}

ApiResult<ApiReply> change_provider_number(RequestContext& ctx, ModuleServices& services) {
  // Checked before the body is read, so an operator without the right gets 403 whatever he sent,
  // and no field errors.
  auto super = is_super_admin(ctx.db, ctx.actor->user_id);
  if (!super)
    return std::unexpected(super.error());
  if (!*super)
    return std::unexpected(make_error(403, "FORBIDDEN", "仅超级管理员可以修改打手 D 号"));
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto reason = body.reason("reason");
  auto expected = body.version("expectedProfileVersion");
  auto number = body.business_no("businessNo", 'D');
  // Comes after all fields have been read, and it is the last check on `errors` before `*reason`,
  // `*expected` and `*number` are dereferenced. A field read added below it would not be covered.
  if (auto r = check_admin_password(ctx, services, errors, body); !r)
    return std::unexpected(r.error());
  auto command = begin_command(ctx, *expected);
  if (!command)
    return std::unexpected(command.error());
  ProviderCommand& c = **command;
  // Runs before the provider row is updated and needs the old number, which `c.provider` still
  // holds. When the move is refused, the handler returns with the row's number untouched.
  if (auto r = move_business_number(ctx.db, 'D', c.provider.provider_no, *number,
                                    c.provider.document_id, c.now);
      !r)
    return std::unexpected(r.error());
  auto update = ctx.db.prepare("UPDATE service_providers SET provider_no = ?2 WHERE id = ?1");
  if (!update)
    return std::unexpected(failure(update.error()));
  if (auto r = update->bind(1, c.provider.id).bind(2, *number).run(); !r)
    return std::unexpected(failure(r.error()));
  AuditEntry entry =
      provider_entry(c.provider, "SERVICE_PROVIDER_BUSINESS_NO_CHANGE", "修改打手 D 号", *reason);
  // `c.provider` was loaded before the update, so its number is still the old one here.
  entry.before = {{"serviceProviderNo", c.provider.provider_no}};
  entry.after = {{"serviceProviderNo", *number}};
  return finish(ctx, c, entry);
}

}  // namespace

// Gives code outside this file the same JSON and the same 404 as the profile route. The explicit
// move is needed because returning a member of the local result would otherwise copy it.
ApiResult<nlohmann::json> provider_detail_of(Database& db, const std::string& document_id) {
  auto provider = load_provider(db, document_id);
  if (!provider)
    return std::unexpected(provider.error());
  return std::move(provider->json);
}

// The last field of a route is false where a secret travels in the request or the reply, and a new
// route of that kind needs the same. The path parameter is spelled in two ways in these names: the
// handlers in this file read `service_providerId`, while the growth routes use
// `serviceProviderId`, so a handler has to ask for the spelling in its own route.
void register_provider_routes(RouteRegistry& routes, ModuleServices& services) {
  // Create and reset answer a temporary password, and the number change carries the
  // operator's own: neither reply nor body fingerprint is kept.
  static constexpr AccountsRoute kRoutes[] = {
      {"admin_get_admin_esports_v1_service_providers", list_providers, true},
      {"admin_get_admin_esports_v1_service_providers_options", provider_options, true},
      {"admin_post_admin_esports_v1_service_providers", create_provider, false},
      {"admin_get_admin_esports_v1_service_providers_service_providerId", get_provider, true},
      {"admin_patch_admin_esports_v1_service_providers_service_providerId", update_provider, true},
      {"admin_post_admin_esports_v1_service_providers_service_providerId_reset_password",
       reset_provider_password, false},
      {"admin_post_admin_esports_v1_service_providers_service_providerId_account_status",
       update_provider_status, true},
      {"admin_post_admin_esports_v1_service_providers_service_providerId_business_no",
       change_provider_number, false},
      {"admin_get_admin_esports_v1_service_providers_service_providerId_statistics",
       get_provider_statistics, true},
      {"admin_get_admin_esports_v1_service_providers_serviceProviderId_growth_events",
       list_growth_events, true},
      {"admin_post_admin_esports_v1_service_providers_serviceProviderId_growth_adjustments",
       adjust_growth, true},
      {"admin_get_admin_esports_v1_service_providers_serviceProviderId_growth_rebuild_preview",
       preview_growth_rebuild, true},
      {"admin_post_admin_esports_v1_service_providers_serviceProviderId_growth_rebuild",
       rebuild_growth, true},
  };
  add_routes(routes, services, kRoutes);
}

}  // namespace quvo::server::accounts
