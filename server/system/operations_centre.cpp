/*
 * Serves three operator calls: looking up an owner or service provider by business number, listing
 * outbox events whose delivery was given up, and putting such an event back in the queue. The
 * first two just read and build a reply. The retry changes the event and writes its audit entry in
 * one transaction, then leaves the delivery to a callback that runs after the commit on a
 * connection of its own. That callback uses the event bus and pool taken at registration, so both
 * must outlive the routes.
 */
#include "system/operations_centre.h"

#include "audit.h"
#include "list_page.h"
#include "request_reader.h"
#include "schema.h"
#include "system/error_catalogue.h"
#include "system/outbox.h"

namespace quvo::server::system {
namespace {

ApiError not_found() {
  // The same answer whether the user is missing or hidden.
  return catalogue_error("business.user.not.found");
}

// `sql` must be a COUNT query with the business number as ?1. Such a query yields a row even when
// nothing matches, so a step without a row is treated as a database failure and not as zero.
ApiResult<int64_t> count(Database& db, const char* sql, const std::string& no) {
  auto query = db.prepare(sql);
  if (!query)
    return std::unexpected(internal_failure(query.error()));
  query->bind(1, no);
  if (!query->step())
    return std::unexpected(internal_failure(query->error()));
  return query->int_at(0);
}

// Pasted into the SQL text as a ready IN list, which works because it is a constant with no
// outside input. An order status missing from it is left out of activeOrderCount.
constexpr const char* kActive =
    "('PENDING_QUOTE', 'PENDING_PAYMENT', 'PENDING_ASSIGNMENT', 'WAITING_START', 'IN_PROGRESS', "
    "'PLATFORM_REVIEW', 'CUSTOMER_ACCEPTANCE')";

// The first letter of the number picks the table: V for owners, D for service providers. The input
// is trimmed and put in upper case first, so " v12 " is treated as "V12". A number with another
// letter or a bad form gets the same answer as an unknown user.
ApiResult<ApiReply> lookup_user(RequestContext& ctx) {
  std::string no = trim(ctx.route.param("businessNo"));
  for (auto& c : no)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bool owner = no.starts_with("V");
  auto checked = parse_business_no(no, owner ? 'V' : 'D');
  if (!checked || (!owner && !no.starts_with("D")))
    return std::unexpected(not_found());
  nlohmann::json profile;
  bool blocked = false;
  if (owner) {
    auto find = ctx.db.prepare(
        "SELECT nickname, phone, username, registration_channel, blocked FROM owners "
        "WHERE owner_no = ?1");
    if (!find)
      return std::unexpected(internal_failure(find.error()));
    find->bind(1, no);
    // step() returns false both at the end of the rows and on failure. An empty error text tells
    // them apart: no such owner, or a broken query.
    if (!find->step())
      return std::unexpected(find->error().empty() ? not_found() : internal_failure(find->error()));
    profile = {{"displayName", find->text_at(0)},
               {"phone", find->is_null(1) ? nlohmann::json() : nlohmann::json(find->text_at(1))},
               {"username", find->is_null(2) ? nlohmann::json() : nlohmann::json(find->text_at(2))},
               {"registrationChannel", find->text_at(3)}};
    blocked = find->int_at(4) == 1;
  } else {
    auto find = ctx.db.prepare(
        "SELECT display_name, phone, username, level, work_status, display_status, blocked "
        "FROM service_providers WHERE provider_no = ?1");
    if (!find)
      return std::unexpected(internal_failure(find.error()));
    find->bind(1, no);
    if (!find->step())
      return std::unexpected(find->error().empty() ? not_found() : internal_failure(find->error()));
    profile = {{"displayName", find->text_at(0)},
               {"phone", find->is_null(1) ? nlohmann::json() : nlohmann::json(find->text_at(1))},
               {"username", find->text_at(2)},
               {"level", find->text_at(3)},
               {"workStatus", find->text_at(4)},
               {"displayStatus", find->text_at(5)}};
    blocked = find->int_at(6) == 1;
  }
  std::string column = owner ? "owner_no" : "service_provider_no";
  auto orders = count(ctx.db,
                      owner ? "SELECT COUNT(*) FROM orders WHERE owner_no = ?1"
                            : "SELECT COUNT(*) FROM orders WHERE service_provider_no = ?1",
                      no);
  // The joined SQL strings are temporaries. They live until this full statement ends, so the
  // pointer from c_str() stays valid while count() runs; storing that pointer in a variable first
  // would leave it dangling.
  auto active = count(ctx.db,
                      owner ? (std::string("SELECT COUNT(*) FROM orders WHERE owner_no = ?1 AND "
                                           "status IN ") +
                               kActive)
                                  .c_str()
                            : (std::string("SELECT COUNT(*) FROM orders WHERE "
                                           "service_provider_no = ?1 AND status IN ") +
                               kActive)
                                  .c_str(),
                      no);
  if (!orders)
    return std::unexpected(orders.error());
  if (!active)
    return std::unexpected(active.error());
  ApiReply reply;
  reply.data = {{"businessNo", no},
                {"accountType", owner ? "OWNER" : "SERVICE_PROVIDER"},
                {"blocked", blocked},
                {"orderCount", *orders},
                {"activeOrderCount", *active},
                // Masked as the audit summaries are.
                {"profile", mask_audit_value(profile)}};
  // The communication centre's direct-conversation dialog reads these two from the profile.
  reply.data["profile"]["nickname"] = owner ? profile["displayName"] : nlohmann::json();
  reply.data["profile"]["blocked"] = blocked;
  return reply;
}

ApiResult<ApiReply> list_dead_events(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  // An event that has not been updated yet has no updated_at, so it is sorted by its creation
  // time. The reply still shows its updatedAt as null.
  static constexpr SortKey kSorts[] = {{"updatedAt", "COALESCE(updated_at, created_at)", "id"}};
  auto request = read_list_request(query, kSorts, "updatedAt:desc");
  auto event_type = query.text("eventType", {.required = false, .max_chars = 100});
  // All parameters are read before the errors are checked, so one answer can report several of
  // them. `*request` may be used only after this point.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // The row callback below reads these columns by position, so a change to their order must be
  // made in both places.
  ListQuery list(
      "id, topic, aggregate_type, aggregate_business_no, status, attempts, failure_summary, "
      "failure_code, updated_at, created_at",
      "FROM outbox_events");
  list.where("status = 'DEAD'", {});
  if (event_type)
    list.where("topic = ?", {*event_type});
  auto page = list.run(ctx.db, *request, [](const Statement& row) {
    auto optional = [&](int column) {
      return row.is_null(column) ? nlohmann::json() : nlohmann::json(row.text_at(column));
    };
    std::string id = outbox_document_id(row.int_at(0));
    return nlohmann::json{
        {"documentId", id},
        {"eventId", id},
        {"eventType", row.text_at(1)},
        {"aggregateType", row.text_at(2)},
        {"aggregateBusinessNo", optional(3)},
        {"status", row.text_at(4)},
        {"attempts", row.int_at(5)},
        {"failureSummary", optional(6)},
        {"failureCode", optional(7)},
        {"updatedAt", row.is_null(8) ? nlohmann::json() : nlohmann::json(iso_time(row.int_at(8)))},
        {"createdAt", iso_time(row.int_at(9))}};
  });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

// Reads the reason and the id, then checks the status, updates the event and records the audit
// entry inside one transaction. An early return on the way skips the commit, so an event does not
// go back to PENDING without its audit entry.
ApiResult<ApiReply> retry_event(RequestContext& ctx, EventBus& bus, DatabasePool* pool) {
  std::string document_id = ctx.route.param("eventId");
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto reason = body.reason("reason");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t id = 0;
  if (document_id.size() > 3 && document_id.starts_with("EVT")) {
    for (char c : document_id.substr(3)) {
      // "EVT0042" gives 42. A character that is not a digit sets the id back to 0, as in "EVT12a",
      // and so does a number too long: checking before the multiplication keeps the value far
      // below the int64_t limit. An id of 0 goes on to the lookup and, with no such row, is
      // answered as not found.
      if (c < '0' || c > '9' || id > 100'000'000'000) {
        id = 0;
        break;
      }
      id = id * 10 + (c - '0');
    }
  }
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto find = ctx.db.prepare("SELECT status, topic, attempts FROM outbox_events WHERE id = ?1");
  if (!find)
    return std::unexpected(internal_failure(find.error()));
  find->bind(1, id);
  if (!find->step())
    return std::unexpected(find->error().empty() ? catalogue_error("outbox.event.not.found")
                                                 : internal_failure(find->error()));
  std::string status = find->text_at(0), topic = find->text_at(1);
  int64_t attempts = find->int_at(2);
  // The values are already copied out, and resetting ends the read of this row before it is
  // updated on the same connection.
  find->reset();
  if (status != "DEAD") {
    return std::unexpected(catalogue_error("outbox.event.not.dead", {{"status", status}}));
  }
  // Setting attempts to 0 gives the event a full new series of tries. The old count, read above,
  // survives in the audit entry.
  auto update = ctx.db.prepare(
      "UPDATE outbox_events SET status = 'PENDING', attempts = 0, updated_at = ?2 WHERE id = ?1 "
      "AND status = 'DEAD'");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  if (auto r = update->bind(1, id).bind(2, now_millis()).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  AuditEntry entry{.module = "SYSTEM",
                   .action = "OUTBOX_RETRY",
                   .action_label = "重试投递失败事件",
                   .target = {.type = "OUTBOX_EVENT",
                              .label = topic,
                              .business_no = document_id,
                              .document_id = document_id},
                   .reason = *reason,
                   .before = {{"status", "DEAD"}, {"attempts", attempts}},
                   .after = {{"status", "PENDING"}, {"attempts", 0}}};
  if (auto r =
          record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.data = {{"documentId", document_id}, {"status", "PENDING"}};
  // Delivered once the retry has committed, outside the request.
  reply.after_reply = [&bus, pool] {
    // Without a pool nothing is sent from here, and the event stays PENDING.
    if (pool == nullptr)
      return;
    // The callback runs after the request, so it takes a connection from the pool and does not
    // touch ctx.db. If none can be had, the retry still stands and the event stays PENDING.
    if (auto db = pool->connection())
      (void)dispatch_outbox(**db, bus_delivery(bus));
  };
  return reply;
}

}  // namespace

void register_operations_routes(RouteRegistry& routes, ModuleServices& services) {
  routes.add("admin_get_admin_esports_v1_users_businessNo", {lookup_user});
  routes.add("admin_get_admin_esports_v1_outbox_dead", {list_dead_events});
  // The handler keeps this reference and the pool's address, so `services` must live as long as
  // the routes do.
  EventBus& bus = services.events;
  DatabasePool* pool = &services.pool;
  routes.add("admin_post_admin_esports_v1_outbox_eventId_retry",
             {[&bus, pool](RequestContext& ctx) { return retry_event(ctx, bus, pool); }});
}

}  // namespace quvo::server::system
