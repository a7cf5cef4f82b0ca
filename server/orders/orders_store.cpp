/*
 * Reads orders, moves them through their statuses, and turns them into the JSON record that
 * clients see. A step goes through take_step, which looks up the transition, lets move_status
 * change the row, and writes version, timeline and settlement in the same transaction;
 * answer_invitation does the like for invitations, changing participants, plan and history.
 * Participant rows hold both the team and the settlement plan, a non-null rate_bps marking
 * membership in the plan. The small writers such as append_timeline and apply_plan open no
 * transaction of their own, so their callers must supply one. consistency_breach checks the rules
 * that these writers keep between them.
 */
#include <algorithm>

#include "accounts/accounts.h"
#include "communication/conversations.h"
#include "file_store.h"
#include "json_input.h"
#include "money/settlements.h"
#include "orders/order_detail.h"
#include "orders/order_quotes.h"
#include "orders/orders.h"
#include "orders/orders_internal.h"
#include "reviews/reviews.h"
#include "schema.h"

namespace quvo::server::orders {
namespace {

// Keeps a NULL reference apart from a real number, so that "no provider" cannot be mistaken for an
// id.
std::optional<int64_t> optional_int(const Statement& row, int column) {
  if (row.is_null(column))
    return std::nullopt;
  return row.int_at(column);
}

// A NULL time becomes JSON null, so the key is still present in the record.
nlohmann::json optional_time(const Statement& row, int column) {
  if (row.is_null(column))
    return nullptr;
  return iso_time(row.int_at(column));
}

nlohmann::json optional_text(const Statement& row, int column) {
  auto text = row.optional_text_at(column);
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

ApiError db_error(const std::string& what) {
  return internal_failure(what);
}

}  // namespace

// Tells a missing order (404) from a failed query, since step() returns false for both. The result
// is a snapshot: code that later writes must guard against the row having changed, as move_status
// does with its status condition.
ApiResult<OrderRow> load_order(Database& db, std::string_view document_id) {
  auto row = db.prepare(
      "SELECT id, document_id, order_no, title, status, version, progress_percent, "
      "designated_provider_id, assigned_provider_id, game_id, service_type_id FROM orders "
      "WHERE document_id = ?1");
  if (!row)
    return std::unexpected(db_error(row.error()));
  row->bind(1, document_id);
  if (!row->step()) {
    if (!row->error().empty())
      return std::unexpected(db_error(row->error()));
    return std::unexpected(make_error(404, "ORDER_NOT_FOUND", "订单不存在"));
  }
  // The columns are read by position, so the SELECT list and these indexes must change together.
  OrderRow order;
  order.id = row->int_at(0);
  order.document_id = row->text_at(1);
  order.order_no = row->text_at(2);
  order.title = row->text_at(3);
  order.status = row->text_at(4);
  order.version = row->int_at(5);
  order.progress_percent = row->int_at(6);
  order.designated_provider_id = optional_int(*row, 7);
  order.assigned_provider_id = optional_int(*row, 8);
  order.game_id = optional_int(*row, 9);
  order.service_type_id = optional_int(*row, 10);
  return order;
}

// Gathers what available_actions needs to know about the team. A lead with one active collaborator
// gives 2 participants and a removable collaborator; a lead alone gives 1 and none. If the query
// fails, the TeamState defaults are returned, as there is no error channel here.
TeamState team_state(Database& db, int64_t order_id) {
  TeamState team;
  auto row = db.prepare(
      "SELECT (SELECT COUNT(*) FROM order_participants WHERE order_id = ?1 AND status = "
      "'ACTIVE'), (SELECT COUNT(*) FROM order_participants WHERE order_id = ?1 AND status = "
      "'ACTIVE' AND is_lead = 0), EXISTS (SELECT 1 FROM service_provider_invitations WHERE "
      "order_id = ?1 AND status = 'PENDING')");
  if (row && row->bind(1, order_id).step()) {
    team.active_participants = static_cast<int>(row->int_at(0));
    team.removable_collaborator = row->int_at(1) > 0;
    team.invitation_pending = row->int_at(2) != 0;
  }
  return team;
}

// Takes the next sequence number inside the INSERT itself. An aggregate without GROUP BY yields
// one row even for an order with no entries, so the first entry gets 0 + 1 = 1 and one after 3
// gets 4. The numbers thus have no gaps, which consistency_breach relies on, and the primary key
// refuses a duplicate.
ApiResult<void> append_timeline(Database& db, int64_t order_id,
                                std::optional<std::string_view> from_status,
                                std::string_view to_status, std::string_view reason,
                                std::string_view actor, int64_t at_ms) {
  auto insert = db.prepare(
      "INSERT INTO order_timeline(order_id, sequence, from_status, to_status, reason, "
      "actor_name, created_at) SELECT ?1, COALESCE(MAX(sequence), 0) + 1, ?2, ?3, ?4, ?5, ?6 "
      "FROM order_timeline WHERE order_id = ?1");
  if (!insert)
    return std::unexpected(db_error(insert.error()));
  insert->bind(1, order_id);
  // An absent from_status stays unbound and is stored as NULL.
  if (from_status)
    insert->bind(2, *from_status);
  insert->bind(3, to_status).bind(4, reason).bind(5, actor).bind(6, at_ms);
  if (auto r = insert->run(); !r)
    return std::unexpected(db_error(r.error()));
  return {};
}

// Numbers its entries per order just as append_timeline does. The three optional values stay NULL
// when absent, and order_record later shows them as JSON null. The progress is stored as it stood
// at the action, so later progress does not alter the entry.
ApiResult<void> append_history(Database& db, int64_t order_id, std::string_view action,
                               std::optional<int64_t> from_provider,
                               std::optional<int64_t> to_provider, std::string_view reason,
                               int64_t progress, std::optional<int64_t> new_deadline,
                               std::string_view actor, int64_t at_ms) {
  auto insert = db.prepare(
      "INSERT INTO order_assignment_history(order_id, sequence, action, from_provider_id, "
      "to_provider_id, reason, progress_at_action, new_deadline_at, actor_name, created_at) "
      "SELECT ?1, COALESCE(MAX(sequence), 0) + 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9 "
      "FROM order_assignment_history WHERE order_id = ?1");
  if (!insert)
    return std::unexpected(db_error(insert.error()));
  insert->bind(1, order_id).bind(2, action);
  if (from_provider)
    insert->bind(3, *from_provider);
  if (to_provider)
    insert->bind(4, *to_provider);
  insert->bind(5, reason).bind(6, progress);
  if (new_deadline)
    insert->bind(7, *new_deadline);
  insert->bind(8, actor).bind(9, at_ms);
  if (auto r = insert->run(); !r)
    return std::unexpected(db_error(r.error()));
  return {};
}

// Changes only the status and updated_at, plus the chats of an order that ends. Version, timeline
// and settlements are left to the caller, which should also hold the transaction so that the
// status does not change without them. The returned events describe changes that are not yet
// committed, so they must wait until the commit has succeeded.
ApiResult<std::vector<DomainEvent>> move_status(Database& db, int64_t order_id,
                                                std::string_view from, std::string_view to,
                                                int64_t at_ms) {
  if (!can_transition(from, to))
    return std::unexpected(state_conflict("订单当前状态不允许该操作"));
  // The old status in the WHERE clause makes this a compare-and-set: if another writer moved the
  // order after the caller read it, no row matches and nothing is overwritten.
  auto update =
      db.prepare("UPDATE orders SET status = ?2, updated_at = ?3 WHERE id = ?1 AND status = ?4");
  if (!update)
    return std::unexpected(db_error(update.error()));
  if (auto r = update->bind(1, order_id).bind(2, to).bind(3, at_ms).bind(4, from).run(); !r)
    return std::unexpected(db_error(r.error()));
  // Reads the count of the UPDATE just run, so no other statement may come between them. Zero
  // means the status has changed or the order is gone.
  if (db.changes() != 1)
    return std::unexpected(state_conflict("订单状态已变化，请刷新后重试"));
  // An ended order's chat stays readable but takes no more messages.
  std::vector<DomainEvent> events;
  if (communication::order_has_ended(to)) {
    auto ended = communication::end_order_conversations(db, order_id, at_ms);
    if (!ended)
      return std::unexpected(ended.error());
    auto access = communication::read_settings(db).access;
    for (const auto& row : *ended)
      events.push_back(communication::conversation_updated(db, row, access, ""));
  }
  return events;
}

// Returns the current settlement plan with the lead first. Membership depends on rate_bps and not
// on status, so a replaced provider who is still owed a share is included, while a NULL rate
// leaves a participant out.
ApiResult<std::vector<Allocation>> allocations(Database& db, int64_t order_id) {
  auto rows = db.prepare(
      "SELECT p.provider_id, sp.document_id, p.rate_bps, p.after_sale_count_enabled, p.status, "
      "p.is_lead FROM order_participants p JOIN service_providers sp ON sp.id = p.provider_id "
      "WHERE p.order_id = ?1 AND p.rate_bps IS NOT NULL ORDER BY p.is_lead DESC, p.id");
  if (!rows)
    return std::unexpected(db_error(rows.error()));
  rows->bind(1, order_id);
  std::vector<Allocation> out;
  while (rows->step()) {
    out.push_back({rows->int_at(0), rows->text_at(1), rows->int_at(2), rows->int_at(3) != 0,
                   rows->text_at(4), rows->int_at(5) != 0});
  }
  if (!rows->error().empty())
    return std::unexpected(db_error(rows->error()));
  return out;
}

// Writes the shares onto existing participant rows; it adds nobody, and participants not named in
// the plan keep their rate. A replaced provider given 0 gets NULL and so leaves the plan, whereas
// an active one given 0 stays in it at 0. The sum is not checked here. Participants must be
// inserted and demoted before the call, because the CASE looks at their status.
ApiResult<void> apply_plan(Database& db, int64_t order_id, const std::vector<ShareEntry>& plan,
                           int64_t at_ms) {
  for (const auto& entry : plan) {
    auto update = db.prepare(
        "UPDATE order_participants SET rate_bps = CASE WHEN status = 'REPLACED' AND ?3 = 0 "
        "THEN NULL ELSE ?3 END, after_sale_count_enabled = ?4 WHERE order_id = ?1 AND "
        "provider_id = (SELECT id FROM service_providers WHERE document_id = ?2)");
    if (!update)
      return std::unexpected(db_error(update.error()));
    update->bind(1, order_id).bind(2, entry.provider_id).bind(3, entry.rate_bps);
    if (auto r = update->bind(4, entry.after_sale_count_enabled ? 1 : 0).run(); !r)
      return std::unexpected(db_error(r.error()));
  }
  // Counted after all shares are written. Shares of 7000 and 3000 give MULTI, even if one belongs
  // to a replaced provider; a single non-null rate gives SINGLE.
  auto mode = db.prepare(
      "UPDATE orders SET fulfillment_mode = CASE WHEN (SELECT COUNT(*) FROM order_participants "
      "WHERE order_id = ?1 AND rate_bps IS NOT NULL) > 1 THEN 'MULTI' ELSE 'SINGLE' END, "
      "updated_at = ?2 WHERE id = ?1");
  if (!mode)
    return std::unexpected(db_error(mode.error()));
  if (auto r = mode->bind(1, order_id).bind(2, at_ms).run(); !r)
    return std::unexpected(db_error(r.error()));
  return {};
}

// An unknown provider and a failed query both give nullopt.
std::optional<int64_t> provider_id_of(Database& db, std::string_view document_id) {
  auto row = db.prepare("SELECT id FROM service_providers WHERE document_id = ?1");
  if (!row || !row->bind(1, document_id).step())
    return std::nullopt;
  return row->int_at(0);
}

// Gives JSON null for no id, an unknown id or a failed query, so callers can embed the result
// without a check. The completed count covers orders where the provider is the one currently
// assigned, not those he only collaborated on. Each call runs its own queries, which matters
// inside loops over rows.
nlohmann::json provider_summary(Database& db, std::optional<int64_t> provider_id) {
  if (!provider_id)
    return nullptr;
  auto row = db.prepare(
      "SELECT document_id, display_name, provider_no, (SELECT COUNT(*) FROM orders WHERE "
      "assigned_provider_id = ?1 AND status = 'COMPLETED') FROM service_providers WHERE id = ?1");
  if (!row || !row->bind(1, *provider_id).step())
    return nullptr;
  return {{"documentId", row->text_at(0)},
          {"displayName", row->text_at(1)},
          {"serviceProviderNo", row->text_at(2)},
          {"avatarUrl", nullptr},
          {"averageRating", reviews::public_rating(db, *provider_id)["averageRating"]},
          {"completedOrderCount", row->int_at(3)}};
}

// The single-provider form of the list_candidates filter in orders_module.cpp; keep the conditions
// of both the same. An unknown order or provider and a failed query all give false, so the answer
// errs towards refusing.
bool is_candidate(Database& db, int64_t order_id, int64_t provider_id) {
  static const std::string kSql =
      "SELECT 1 FROM orders o JOIN service_providers sp ON sp.id = ?2 WHERE o.id = ?1 AND " +
      accounts::serves_order_condition("sp", "o") +
      " AND sp.blocked = 0 AND sp.work_status = 'AVAILABLE' AND NOT EXISTS (SELECT 1 FROM "
      "order_participants p WHERE p.order_id = o.id AND p.provider_id = sp.id AND p.status = "
      "'ACTIVE')";
  auto row = db.prepare(kSql);
  return row && row->bind(1, order_id).bind(2, provider_id).step();
}

// Text form of a plan; parse_plan_json reads it back.
std::string plan_json(const std::vector<ShareEntry>& plan) {
  return plan_value(plan).dump();
}

// The keys must stay those that parse_plan_json looks up, or plans already stored as text become
// unreadable. Starting from array() makes an empty plan [] instead of null, which the parser would
// refuse.
nlohmann::json plan_value(const std::vector<ShareEntry>& plan) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& entry : plan) {
    out.push_back({{"serviceProviderId", entry.provider_id},
                   {"rateBps", entry.rate_bps},
                   {"afterSaleCountEnabled", entry.after_sale_count_enabled}});
  }
  return out;
}

// All or nothing: one malformed entry rejects the whole plan, because dropping it would leave
// shares that no longer add up. An entry without afterSaleCountEnabled counts as true, matching
// the column's default.
std::optional<std::vector<ShareEntry>> parse_plan_json(std::string_view text) {
  auto parsed = parse_json_input(text);
  if (!parsed || !parsed->is_array())
    return std::nullopt;
  std::vector<ShareEntry> plan;
  for (const auto& item : *parsed) {
    // A missing key yields a null value and so fails the same type test as a wrong one. These
    // tests make the get calls below valid. A rate of 7000 passes, while 7000.5 or "7000" does
    // not.
    if (!item.is_object() || !item.value("serviceProviderId", nlohmann::json()).is_string() ||
        !item.value("rateBps", nlohmann::json()).is_number_integer())
      return std::nullopt;
    plan.push_back({item["serviceProviderId"].get<std::string>(), item["rateBps"].get<int64_t>(),
                    item.value("afterSaleCountEnabled", true)});
  }
  return plan;
}

// Builds the full record from the loaded row plus several separate queries. Fields held in order
// come from the caller's snapshot and the rest is read now, so order should be loaded shortly
// before, after any due steps have been applied.
ApiResult<nlohmann::json> order_record(Database& db, const OrderRow& order) {
  auto row = db.prepare(
      "SELECT o.game_name, st.name, o.order_type, o.fulfillment_mode, o.has_provider_changed, "
      "ow.nickname, ow.owner_no, o.amount_minor, o.deadline_at, o.service_deadline_at, "
      "o.created_at, o.updated_at FROM orders o LEFT JOIN owners ow ON ow.owner_no = o.owner_no "
      "LEFT JOIN service_types st ON st.id = o.service_type_id WHERE o.id = ?1");
  if (!row)
    return std::unexpected(db_error(row.error()));
  // No row here means the order was deleted after the caller loaded it, which is reported as an
  // internal failure and not as a 404.
  if (!row->bind(1, order.id).step())
    return std::unexpected(db_error(row->error().empty() ? "order vanished" : row->error()));
  TeamState team = team_state(db, order.id);
  // The owner is joined from the left, so the test on owner_no decides between an owner object and
  // null. The amount is read as text and sent as a JSON string, which spares clients rounding of
  // large integers. An order never updated shows its creation time as updatedAt.
  nlohmann::json record = {
      {"documentId", order.document_id},
      {"orderNo", order.order_no},
      {"title", order.title},
      {"status", order.status},
      {"version", order.version},
      {"progressPercent", order.progress_percent},
      {"availableActions", available_actions(order.status, team)},
      {"gameName", row->text_at(0)},
      {"serviceTypeName", optional_text(*row, 1)},
      {"packageName", nullptr},
      {"orderType", row->text_at(2)},
      {"fulfillmentMode", row->text_at(3)},
      {"hasServiceProviderChanged", row->int_at(4) != 0},
      {"owner", row->is_null(6) ? nlohmann::json(nullptr)
                                : nlohmann::json{{"nickname", row->text_at(5)},
                                                 {"displayName", row->text_at(5)},
                                                 {"avatarUrl", nullptr},
                                                 {"ownerNo", row->text_at(6)}}},
      {"orderAmountMinor", row->text_at(7)},
      {"deadlineAt", optional_time(*row, 8)},
      {"serviceDeadlineAt", optional_time(*row, 9)},
      {"createdAt", iso_time(row->int_at(10))},
      {"updatedAt", row->is_null(11) ? iso_time(row->int_at(10)) : iso_time(row->int_at(11))},
      {"designatedServiceProvider", provider_summary(db, order.designated_provider_id)},
      {"assignedServiceProvider", provider_summary(db, order.assigned_provider_id)},
  };

  // One pass over the participants fills two lists: everyone who ever has a row here, and the
  // subset that takes part in the settlement.
  nlohmann::json participants = nlohmann::json::array();
  nlohmann::json plan = nlohmann::json::array();
  auto people = db.prepare(
      "SELECT provider_id, is_lead, participation_type, status, rate_bps, "
      "after_sale_count_enabled, joined_at, left_at FROM order_participants WHERE order_id = ?1 "
      "ORDER BY is_lead DESC, id");
  if (!people)
    return std::unexpected(db_error(people.error()));
  people->bind(1, order.id);
  while (people->step()) {
    nlohmann::json provider = provider_summary(db, people->int_at(0));
    participants.push_back({{"serviceProvider", provider},
                            {"isLead", people->int_at(1) != 0},
                            {"participationType", people->text_at(2)},
                            {"status", people->text_at(3)},
                            {"joinedAt", iso_time(people->int_at(6))},
                            {"leftAt", optional_time(*people, 7)}});
    // NULL means outside the plan, while a rate of 0 is still listed. A replaced provider can
    // therefore appear among the participants but not among the allocations.
    if (!people->is_null(4)) {
      plan.push_back({{"serviceProvider", provider},
                      {"collaborationRateBps", people->int_at(4)},
                      {"afterSaleCountEnabled", people->int_at(5) != 0},
                      {"participationType", people->text_at(2)},
                      {"status", people->text_at(3)}});
    }
  }
  record["serviceProviderParticipants"] = std::move(participants);
  record["settlementPreview"] = {{"orderBaseAmountMinor", record["orderAmountMinor"]},
                                 {"allocations", std::move(plan)}};

  // The key is set to null first, so it is present even when there is no invitation. The partial
  // unique index on pending invitations means that at most one row can match.
  record["pendingServiceProviderInvitation"] = nullptr;
  auto invitation = db.prepare(
      "SELECT document_id, version, invitation_type, status, target_provider_id, requested_at, "
      "expires_at FROM service_provider_invitations WHERE order_id = ?1 AND status = 'PENDING'");
  if (invitation && invitation->bind(1, order.id).step()) {
    nlohmann::json target = provider_summary(db, invitation->int_at(4));
    record["pendingServiceProviderInvitation"] = {{"documentId", invitation->text_at(0)},
                                                  {"version", invitation->int_at(1)},
                                                  {"invitationType", invitation->text_at(2)},
                                                  {"status", invitation->text_at(3)},
                                                  {"targetServiceProvider", target},
                                                  {"requestedAt", iso_time(invitation->int_at(5))},
                                                  {"expiresAt", iso_time(invitation->int_at(6))}};
  }

  // Assignment history runs oldest first, unlike the status timeline below, which runs newest
  // first.
  nlohmann::json history = nlohmann::json::array();
  auto entries = db.prepare(
      "SELECT sequence, action, from_provider_id, to_provider_id, reason, progress_at_action, "
      "new_deadline_at, created_at FROM order_assignment_history WHERE order_id = ?1 ORDER BY "
      "sequence");
  if (!entries)
    return std::unexpected(db_error(entries.error()));
  entries->bind(1, order.id);
  while (entries->step()) {
    history.push_back({{"sequence", entries->int_at(0)},
                       {"action", entries->text_at(1)},
                       {"fromServiceProvider", provider_summary(db, optional_int(*entries, 2))},
                       {"toServiceProvider", provider_summary(db, optional_int(*entries, 3))},
                       {"reason", optional_text(*entries, 4)},
                       {"progressAtAction", entries->int_at(5)},
                       {"newDeadlineAt", optional_time(*entries, 6)},
                       {"appliedAt", iso_time(entries->int_at(7))}});
  }
  record["assignmentHistory"] = std::move(history);

  nlohmann::json timeline = nlohmann::json::array();
  auto nodes = db.prepare(
      "SELECT sequence, from_status, to_status, reason, actor_name, created_at FROM "
      "order_timeline WHERE order_id = ?1 ORDER BY sequence DESC");
  if (!nodes)
    return std::unexpected(db_error(nodes.error()));
  nodes->bind(1, order.id);
  while (nodes->step()) {
    timeline.push_back({{"sequence", nodes->int_at(0)},
                        {"fromStatus", optional_text(*nodes, 1)},
                        {"toStatus", nodes->text_at(2)},
                        {"reason", optional_text(*nodes, 3)},
                        {"actorName", nodes->text_at(4)},
                        {"occurredAt", iso_time(nodes->int_at(5))}});
  }
  record["statusTimeline"] = std::move(timeline);

  // Stays null for an order without progress records. The latest record is the one with the
  // highest id, not the latest created_at.
  nlohmann::json latest = nullptr;
  auto progress = db.prepare(
      "SELECT id, previous_percent, percent, actor_name, record_type, created_at, description "
      "FROM order_progress_records WHERE order_id = ?1 ORDER BY id DESC LIMIT 1");
  if (progress && progress->bind(1, order.id).step()) {
    nlohmann::json images = nlohmann::json::array(), attachments = nlohmann::json::array();
    // Joins through the upload's record_id, so uploads not yet bound to a record do not appear.
    auto files = db.prepare(
        "SELECT f.id, f.document_id, f.sha256, f.size, f.mime_type, f.file_name, f.purpose, "
        "f.created_at FROM order_progress_uploads u JOIN stored_files f ON f.id = u.file_id "
        "WHERE u.record_id = ?1 ORDER BY f.id");
    if (files) {
      files->bind(1, progress->int_at(0));
      while (files->step()) {
        StoredFile stored{files->int_at(0),  files->text_at(1), files->text_at(2),
                          files->int_at(3),  files->text_at(4), files->text_at(5),
                          files->text_at(6), files->int_at(7)};
        // Decides by the stored MIME type: image/png goes to images, video/mp4 to attachments.
        bool image = stored.mime_type.starts_with("image/");
        (image ? images : attachments).push_back(file_json(stored));
      }
    }
    latest = {{"previousPercent", progress->int_at(1)},
              {"percent", progress->int_at(2)},
              {"actorName", progress->text_at(3)},
              {"recordType", progress->text_at(4)},
              {"submittedAt", iso_time(progress->int_at(5))},
              {"description", progress->text_at(6)},
              {"images", std::move(images)},
              {"attachments", std::move(attachments)}};
  }
  // currentPercent comes from the order row and latestRecord from the records table, so an order
  // with no records still shows its percentage.
  record["progressSummary"] = {{"currentPercent", order.progress_percent},
                               {"latestRecord", std::move(latest)}};
  if (auto r = add_detail_sections(db, order, record); !r)
    return std::unexpected(r.error());
  auto quote = quote_summary(db, order.id, now_millis());
  if (!quote)
    return std::unexpected(quote.error());
  record["quoteSummary"] = std::move(*quote);
  return record;
}

// Carries out one named step. The pair of current status and step selects the transition, and
// everything it changes is committed together. The status is read before the transaction starts,
// but move_status compares it again while writing, so an order moved in the meantime gives a
// conflict instead of a second transition. Events are returned only after the commit, so the
// caller cannot announce a step that was not saved.
ApiResult<std::vector<DomainEvent>> take_step(Database& db, const AuditContext& ctx,
                                              int64_t order_id, std::string_view step,
                                              std::string_view reason) {
  auto row = db.prepare("SELECT status, document_id FROM orders WHERE id = ?1");
  if (!row)
    return std::unexpected(db_error(row.error()));
  if (!row->bind(1, order_id).step())
    return std::unexpected(make_error(404, "ORDER_NOT_FOUND", "订单不存在"));
  std::string from = row->text_at(0);
  const Transition* edge = nullptr;
  // Both the status and the step must match, since one step name may leave several statuses.
  for (const auto& t : transition_table()) {
    if (t.from == from && t.step == step)
      edge = &t;
  }
  if (edge == nullptr)
    return std::unexpected(state_conflict("订单当前状态不允许该操作"));
  Transaction tx(db);
  // An at_ms of 0 means the current time. The one value is used for the status, the timeline and
  // the settlement, so they agree to the millisecond.
  int64_t now = ctx.at_ms ? ctx.at_ms : now_millis();
  auto events = move_status(db, order_id, from, edge->to, now);
  if (!events)
    return events;
  // move_status leaves the version alone, so it is raised here, once per step.
  auto bump = db.prepare("UPDATE orders SET version = version + 1 WHERE id = ?1");
  if (!bump || !bump->bind(1, order_id).run())
    return std::unexpected(db_error("raising the order version"));
  if (step == "START" || step == "PROVIDER_DECLINE" || step == "EXPIRE") {
    // A decline or an expiry of the first dispatch returns the order to the queue.
    if (edge->to == "PENDING_ASSIGNMENT") {
      // Both statements are needed: an order in PENDING_ASSIGNMENT may have neither an assigned
      // provider nor a settlement plan, and consistency_breach reports either one. Deleting the
      // participant rows removes their shares as well. The timeline and the assignment history are
      // kept.
      for (const char* sql :
           {"DELETE FROM order_participants WHERE order_id = ?1",
            "UPDATE orders SET assigned_provider_id = NULL, progress_percent = 0 WHERE id = ?1"}) {
        auto clear = db.prepare(sql);
        if (!clear || !clear->bind(1, order_id).run())
          return std::unexpected(db_error("returning the order to the queue"));
      }
    }
  }
  // Without a reason the step name is stored, so an unexplained START is recorded as START.
  if (auto r = append_timeline(db, order_id, from, edge->to, reason.empty() ? step : reason,
                               ctx.actor_name, now);
      !r)
    return std::unexpected(r.error());
  // The providers' settlements are owed from the moment the order completes.
  if (edge->to == "COMPLETED") {
    // Runs before the commit, so a failure here also keeps the order from being saved as
    // completed.
    if (auto r = money::on_order_completed(db, order_id, now); !r)
      return std::unexpected(r.error());
  }
  if (auto r = tx.commit(); !r)
    return std::unexpected(db_error(r.error()));
  return events;
}

// Settles a pending invitation as accepted, declined or expired. Only acceptance touches
// participants, plan and history; all three outcomes close the invitation, raise the order's
// version and add a timeline entry. An invitation already answered is not found as PENDING, so a
// repeated answer gets a conflict. The accepting branch depends on its order: demote the old lead,
// add the new provider, write the plan, then point the order at the new lead.
ApiResult<void> answer_invitation(Database& db, const AuditContext& ctx,
                                  std::string_view invitation_document_id,
                                  InvitationAnswer answer) {
  auto row = db.prepare(
      "SELECT i.id, i.order_id, i.target_provider_id, i.invitation_type, i.plan_json, "
      "i.new_deadline_at, i.reason, i.owner_request_id, o.status, o.assigned_provider_id, "
      "o.progress_percent FROM service_provider_invitations i JOIN orders o ON o.id = i.order_id "
      "WHERE i.document_id = ?1 AND i.status = 'PENDING'");
  if (!row)
    return std::unexpected(db_error(row.error()));
  if (!row->bind(1, invitation_document_id).step())
    return std::unexpected(state_conflict("该邀请已不是待确认状态"));
  int64_t invitation_id = row->int_at(0), order_id = row->int_at(1), target = row->int_at(2);
  std::string type = row->text_at(3), plan_text = row->text_at(4), status = row->text_at(8);
  auto deadline = optional_int(*row, 5);
  std::string reason = row->text_at(6);
  // Read before the order is changed, because the history entry needs the lead who is being
  // replaced.
  auto previous_lead = optional_int(*row, 9);
  int64_t progress = row->int_at(10);
  auto owner_request = optional_int(*row, 7);
  Transaction tx(db);
  int64_t now = ctx.at_ms ? ctx.at_ms : now_millis();
  const char* outcome = answer == InvitationAnswer::kAccept    ? "ACCEPTED"
                        : answer == InvitationAnswer::kDecline ? "DECLINED"
                                                               : "EXPIRED";
  // Leaving PENDING also releases the order's slot in the partial unique index, so a new
  // invitation can be made.
  auto close = db.prepare(
      "UPDATE service_provider_invitations SET status = ?2, version = version + 1, decided_at = "
      "?3 WHERE id = ?1");
  if (!close || !close->bind(1, invitation_id).bind(2, outcome).bind(3, now).run())
    return std::unexpected(db_error("closing the invitation"));
  if (answer == InvitationAnswer::kAccept) {
    // The stored text is parsed again at acceptance; a plan that cannot be read stops the answer
    // before any participant changes.
    auto plan = parse_plan_json(plan_text);
    if (!plan)
      return std::unexpected(db_error("an invitation holds an unreadable plan"));
    bool replacement = type == "REPLACEMENT";
    if (replacement) {
      // Comes before the insert so that the order does not have two active leads, and before
      // apply_plan, which drops a zero share only for providers already marked REPLACED. The old
      // lead's rate is left for the plan to decide: with 4000 for him and 6000 for the newcomer he
      // stays in the settlement, with 0 and 10000 he leaves it.
      auto demote = db.prepare(
          "UPDATE order_participants SET status = 'REPLACED', is_lead = 0, left_at = ?2 WHERE "
          "order_id = ?1 AND is_lead = 1 AND status = 'ACTIVE'");
      if (!demote || !demote->bind(1, order_id).bind(2, now).run())
        return std::unexpected(db_error("replacing the lead"));
    }
    // A provider who was on this order before already has a row, and the unique key allows no
    // second one. The conflict clause revives it: active again, new joining time, left_at cleared.
    // The rate starts at 0 until the plan below sets it.
    auto join = db.prepare(
        "INSERT INTO order_participants(order_id, provider_id, is_lead, participation_type, "
        "status, rate_bps, joined_at) VALUES(?1, ?2, ?3, ?4, 'ACTIVE', 0, ?5) "
        "ON CONFLICT(order_id, provider_id) DO UPDATE SET is_lead = excluded.is_lead, "
        "participation_type = excluded.participation_type, status = 'ACTIVE', rate_bps = 0, "
        "joined_at = excluded.joined_at, left_at = NULL");
    if (!join)
      return std::unexpected(db_error(join.error()));
    join->bind(1, order_id).bind(2, target).bind(3, replacement ? 1 : 0);
    if (!join->bind(4, replacement ? "REPLACEMENT" : "COLLABORATOR").bind(5, now).run())
      return std::unexpected(db_error("adding the provider"));
    // Only updates existing rows, so the new provider must have been inserted by now.
    if (auto r = apply_plan(db, order_id, *plan, now); !r)
      return r;
    if (replacement) {
      // Keeps assigned_provider_id equal to the active lead, as consistency_breach demands.
      // Without a new deadline ?3 stays NULL, and COALESCE keeps the present one.
      auto lead = db.prepare(
          "UPDATE orders SET assigned_provider_id = ?2, has_provider_changed = 1, "
          "service_deadline_at = COALESCE(?3, service_deadline_at) WHERE id = ?1");
      if (!lead)
        return std::unexpected(db_error(lead.error()));
      lead->bind(1, order_id).bind(2, target);
      if (deadline)
        lead->bind(3, *deadline);
      if (!lead->run())
        return std::unexpected(db_error("setting the new lead"));
    }
    // The approved owner request behind the reassignment takes effect with it.
    if (owner_request) {
      auto applied =
          db.prepare("UPDATE owner_reassignment_requests SET applied_at = ?2 WHERE id = ?1");
      if (!applied || !applied->bind(1, *owner_request).bind(2, now).run())
        return std::unexpected(db_error("applying the owner request"));
    }
    // A replacement records who was replaced; a collaborator replaces nobody, so the from side
    // stays empty.
    if (auto r = append_history(db, order_id, replacement ? "REASSIGN" : "ADD_COLLABORATOR",
                                replacement ? previous_lead : std::nullopt, target, reason,
                                progress, deadline, ctx.actor_name, now);
        !r)
      return r;
  }
  // Raised for a decline or an expiry too, since the pending invitation is part of the order's
  // record and has just disappeared from it.
  auto bump = db.prepare("UPDATE orders SET version = version + 1, updated_at = ?2 WHERE id = ?1");
  if (!bump || !bump->bind(1, order_id).bind(2, now).run())
    return std::unexpected(db_error("raising the order version"));
  std::string note = std::string(answer == InvitationAnswer::kAccept    ? "打手已接受邀请"
                                 : answer == InvitationAnswer::kDecline ? "打手已拒绝邀请"
                                                                        : "打手邀请已过期");
  // The order's status does not change, so the entry runs from the status to itself and the note
  // says what happened.
  if (auto r = append_timeline(db, order_id, status, status, note, ctx.actor_name, now); !r)
    return r;
  if (auto r = tx.commit(); !r)
    return std::unexpected(db_error(r.error()));
  return {};
}

// Reads an order and returns the first broken rule as text, or nullopt if all of them hold. It
// changes nothing. One statement fetches all the figures, so they describe the same moment, and
// the checks below refer to its columns by position.
std::optional<std::string> consistency_breach(Database& db, int64_t order_id) {
  auto row = db.prepare(
      "SELECT status, document_id, version, progress_percent, assigned_provider_id, "
      "(SELECT COUNT(*) FROM order_participants WHERE order_id = o.id AND status = 'ACTIVE' AND "
      "is_lead = 1), (SELECT COALESCE(SUM(rate_bps), 0) FROM order_participants WHERE order_id "
      "= o.id AND rate_bps IS NOT NULL), (SELECT COUNT(*) FROM order_participants WHERE "
      "order_id = o.id AND rate_bps IS NOT NULL), (SELECT COUNT(*) FROM order_timeline WHERE "
      "order_id = o.id), (SELECT COALESCE(MAX(sequence), 0) FROM order_timeline WHERE order_id "
      "= o.id), (SELECT COUNT(*) FROM order_assignment_history WHERE order_id = o.id), (SELECT "
      "COALESCE(MAX(sequence), 0) FROM order_assignment_history WHERE order_id = o.id), "
      "(SELECT provider_id FROM order_participants WHERE order_id = o.id AND status = 'ACTIVE' "
      "AND is_lead = 1) FROM orders o WHERE id = ?1");
  if (!row || !row->bind(1, order_id).step())
    return "order not found";
  std::string status = row->text_at(0);
  if (!is_order_status(status))
    return "unknown status " + status;
  if (row->is_null(1) || row->text_at(1).empty())
    return "no document id";
  if (row->int_at(2) < 1)
    return "version below 1";
  if (row->int_at(3) < 0 || row->int_at(3) > 100)
    return "progress outside 0-100";
  // In these statuses no provider has been dispatched yet, so neither an assigned provider nor any
  // row with a share may exist.
  static constexpr std::array<std::string_view, 4> kUnassigned = {
      "PENDING_QUOTE", "PENDING_OWNER_CONFIRMATION", "PENDING_PAYMENT", "PENDING_ASSIGNMENT"};
  bool unassigned = std::ranges::find(kUnassigned, status) != kUnassigned.end();
  if (unassigned && (!row->is_null(4) || row->int_at(7) != 0))
    return "an order before dispatch has a provider";
  // An order in any other status without an assigned provider skips these three checks, so one
  // that left the flow before dispatch is not reported.
  if (!unassigned && !row->is_null(4)) {
    // Checked first, because the next comparison reads the lead's id from a subquery that is
    // meaningful only when exactly one row matches.
    if (row->int_at(5) != 1)
      return "an assigned order needs exactly one active lead";
    if (row->int_at(12) != row->int_at(4))
      return "the assigned provider is not the active lead";
    // Shares are in basis points, so 10000 is the whole. An active lead with 6000 and a replaced
    // provider still holding 4000 pass; 6000 and 3000 do not. Participants with a NULL rate are
    // not counted.
    if (row->int_at(6) != 10'000)
      return "the plan does not sum to 10000";
  }
  // The sequences are unique per order and start at 1, so the count equals the highest number only
  // if none is missing: 1, 2, 3 gives 3 and 3, but 1, 2, 4 gives 3 and 4. At least one timeline
  // entry is required.
  if (row->int_at(8) < 1 || row->int_at(8) != row->int_at(9))
    return "timeline sequences have holes";
  // The same test, but an empty history passes, as both figures are then 0.
  if (row->int_at(10) != row->int_at(11))
    return "history sequences have holes";
  return std::nullopt;
}

}  // namespace quvo::server::orders
