// Dispatch, team, progress and owner-request commands. Each one reads its body through the
// typed reader, compares the version, checks the action table again, and writes its change,
// history, timeline and audit entry in the command's transaction.
#include "orders/orders_commands.h"
#include "configuration/dictionary_cache.h"
#include "crypto.h"
#include "orders/orders.h"
#include "orders/orders_internal.h"
#include "request_reader.h"
#include "schema.h"

namespace quvo::server::orders {
namespace {

// Covers two cases with one answer: assign and invite return it both when the document ID resolves
// to no provider and when the provider exists but is_candidate rejects it for this order.
ApiError not_candidate() {
  return make_error(
      422, "DISPATCH_PROVIDER_NOT_CANDIDATE",
      "目标打手不在该订单的可派单候选列表中（需在职、可接单、能服务该游戏与服务类型且未参与本单）");
}

// The parts every order command shares: the order, who acts, and the time.
struct Command {
  // Holds the row as loaded, except for version, which begin overwrites. Later steps rely on that:
  // after the UPDATE statements have run, status and progress_percent here still give the values
  // from before the change, for timelines and audit entries.
  OrderRow order;
  AuditContext audit;
  // Read once per command, so every row written by one command carries the same millisecond and
  // expiry checks agree with the stored times.
  int64_t now = 0;
};

// Compares and raises the order's version, then checks that the order still offers `action`.
ApiResult<Command> begin(RequestContext& ctx, int64_t expected, std::string_view action) {
  auto order = load_order(ctx.db, ctx.route.param("orderId"));
  if (!order)
    return std::unexpected(order.error());
  // The version is compared before any state check, so a caller with an outdated page gets the
  // version conflict rather than a state error about an order it has not seen. The raise becomes
  // permanent only if the command reaches its commit; every refusal further down returns before
  // that.
  auto bumped = bump_version(ctx.db, kOrderTable, order->document_id, expected);
  if (!bumped)
    return std::unexpected(bumped.error());
  TeamState team = team_state(ctx.db, order->id);
  // These four actions depend on the current set of shares, and a pending invitation already
  // carries a plan built on that set. Changing the shares meanwhile would leave the invitation's
  // plan out of step, so they are refused with a message that names the invitation, ahead of the
  // general check below.
  bool edits_plan = action == "REASSIGN" || action == "ADD_SERVICE_PROVIDER" ||
                    action == "UPDATE_COLLABORATION_SHARES" || action == "REMOVE_SERVICE_PROVIDER";
  if (edits_plan && team.invitation_pending) {
    return std::unexpected(
        state_conflict("当前已有待确认打手邀请，请先取消邀请或等待目标打手处理"));
  }
  if (!offers(order->status, team, action))
    return std::unexpected(state_conflict("当前订单状态不支持该操作，请刷新后重试"));
  // Moves the row out of `order`, so nothing after this line may read through it; the team state
  // and the status check have to come first.
  Command command{std::move(*order), audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id),
                  now_millis()};
  // load_order ran before the raise, so the row still has the old number. With an order at version
  // 5 and an expected version of 5, the command carries on with the raised version.
  command.order.version = *bumped;
  return command;
}

// Hands the open transaction on to reply_with_order and does not commit here, so callers must have
// made all their writes before calling it. Module, target and the before state are left unset in
// this entry; decide_owner_reassignment, which does not go through here, fills them itself.
ApiResult<ApiReply> finish(RequestContext& ctx, Transaction& tx, Command& command,
                           std::string action, std::string label, std::string reason,
                           nlohmann::json after) {
  AuditEntry entry;
  entry.action = std::move(action);
  entry.action_label = std::move(label);
  entry.reason = std::move(reason);
  entry.after = std::move(after);
  return reply_with_order(ctx, tx, command.audit, command.order, std::move(entry));
}

// invite writes its new row to the invitations table, so it needs this separate statement to stamp
// the order as updated.
ApiResult<void> touch(Database& db, int64_t order_id, int64_t now) {
  auto update = db.prepare("UPDATE orders SET updated_at = ?2 WHERE id = ?1");
  if (!update || !update->bind(1, order_id).bind(2, now).run())
    return std::unexpected(internal_failure("touching the order"));
  return {};
}

// Reduces the shares to distinct document IDs, the form in which read_share_plan takes the
// expected providers. No status filter is applied: allocations also carry a status other than
// ACTIVE for some rows, and those providers stay in the set.
std::set<std::string> plan_providers(const std::vector<Allocation>& plan) {
  std::set<std::string> out;
  for (const auto& a : plan)
    out.insert(a.provider_document_id);
  return out;
}

// A missing field and an explicit null both give an empty string, which callers read as "not
// linked". An empty string sent in the body is an error, so the two cases cannot be confused. The
// contains check must come first, since indexing a const JSON object with an absent key is
// undefined in nlohmann::json. The limit of 64 counts bytes.
ApiResult<std::string> optional_document_id(const nlohmann::json& body, const char* name) {
  if (!body.is_object() || !body.contains(name) || body[name].is_null())
    return std::string();
  if (!body[name].is_string() || body[name].get<std::string>().empty() ||
      body[name].get<std::string>().size() > 64) {
    FieldErrors errors;
    errors.add({name}, "必须是记录 ID 或 null");
    return std::unexpected(errors.to_error());
  }
  return body[name].get<std::string>();
}

}  // namespace

ApiResult<ApiReply> assign(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto provider = body.text("serviceProviderId", {.max_chars = 64});
  auto reason = body.reason("reason");
  auto expected = body.version("expectedVersion");
  auto link = optional_document_id(ctx.json, "linkedServiceProviderChangeRequestId");
  if (!link)
    return std::unexpected(link.error());
  // The parsed fields may be dereferenced only after this check, because a field that failed to
  // parse has left its error in `errors` instead of a value.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  auto command = begin(ctx, *expected, "ASSIGN");
  if (!command)
    return std::unexpected(command.error());
  const OrderRow& order = command->order;
  auto provider_id = provider_id_of(ctx.db, *provider);
  if (!provider_id || !is_candidate(ctx.db, order.id, *provider_id))
    return std::unexpected(not_candidate());
  // A linked change request must be approved, belong to this order, name this very provider and be
  // unused. A forced request passes whatever its expiry; otherwise expires_at must be later than
  // now, so one that expires at exactly this millisecond is refused.
  if (!link->empty()) {
    auto request = ctx.db.prepare(
        "SELECT id FROM service_provider_change_requests WHERE document_id = ?1 AND order_id = "
        "?2 AND status = 'APPROVED' AND proposed_provider_id = ?3 AND used_at IS NULL AND "
        "(forced_at IS NOT NULL OR expires_at > ?4)");
    if (!request)
      return std::unexpected(internal_failure(request.error()));
    request->bind(1, *link).bind(2, order.id).bind(3, *provider_id).bind(4, command->now);
    if (!request->step()) {
      return std::unexpected(make_error(422, "SERVICE_PROVIDER_CHANGE_REQUEST_UNUSABLE",
                                        "关联的指定打手更换申请必须已批准、仍在有效期内（或已强制生"
                                        "效）、属于本订单且指向目标打手"));
    }
    int64_t request_id = request->int_at(0);
    // Setting used_at makes the request single-use, as the query above demands a null there. It
    // shares the assignment's transaction, so a later failure does not use the request up.
    auto use =
        ctx.db.prepare("UPDATE service_provider_change_requests SET used_at = ?2 WHERE id = ?1");
    if (!use || !use->bind(1, request_id).bind(2, command->now).run())
      return std::unexpected(internal_failure("marking the change request used"));
  }
  // True only when the order named a designated provider and another one is chosen. With 7
  // designated, assigning 9 gives true and assigning 7 gives false; with nobody designated it is
  // false. The result sets has_provider_changed and picks the history type.
  bool switched = order.designated_provider_id && *order.designated_provider_id != *provider_id;
  if (auto r = move_status(ctx.db, order.id, order.status, "PENDING_SERVICE_PROVIDER_ACCEPTANCE",
                           command->now);
      !r)
    return std::unexpected(r.error());
  auto set = ctx.db.prepare(
      "UPDATE orders SET assigned_provider_id = ?2, has_provider_changed = ?3, "
      "fulfillment_mode = 'SINGLE' WHERE id = ?1");
  if (!set || !set->bind(1, order.id).bind(2, *provider_id).bind(3, switched ? 1 : 0).run())
    return std::unexpected(internal_failure("assigning the provider"));
  // The assigned provider joins as the sole lead with 10000 basis points, the full 100%, which
  // matches the SINGLE mode set just above. Collaborators and split shares come later, through
  // invite and change_plan.
  auto join = ctx.db.prepare(
      "INSERT INTO order_participants(order_id, provider_id, is_lead, participation_type, "
      "status, rate_bps, after_sale_count_enabled, joined_at) VALUES(?1, ?2, 1, 'INITIAL', "
      "'ACTIVE', 10000, 1, ?3)");
  if (!join || !join->bind(1, order.id).bind(2, *provider_id).bind(3, command->now).run())
    return std::unexpected(internal_failure("adding the lead"));
  if (auto r = append_history(ctx.db, order.id, switched ? "DESIGNATED_CHANGE" : "ASSIGN",
                              std::nullopt, *provider_id, *reason, order.progress_percent,
                              std::nullopt, command->audit.actor_name, command->now);
      !r)
    return std::unexpected(r.error());
  // order.status is still the status from before move_status, because the row in memory was not
  // reloaded. That makes it the correct starting point for this transition.
  if (auto r =
          append_timeline(ctx.db, order.id, order.status, "PENDING_SERVICE_PROVIDER_ACCEPTANCE",
                          *reason, command->audit.actor_name, command->now);
      !r)
    return std::unexpected(r.error());
  return finish(ctx, tx, *command, "ORDER_ASSIGN", "派单", *reason,
                {{"serviceProviderId", *provider},
                 {"linkedServiceProviderChangeRequestId",
                  link->empty() ? nlohmann::json(nullptr) : nlohmann::json(*link)}});
}

namespace {

// Reassign and add-provider: the chosen provider gets an invitation that carries the plan.
ApiResult<ApiReply> invite(RequestContext& ctx, bool replacement) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  const char* provider_field = replacement ? "newServiceProviderId" : "serviceProviderId";
  auto provider = body.text(provider_field, {.max_chars = 64});
  auto reason = body.reason("reason");
  auto expected = body.version("expectedVersion");
  std::optional<int64_t> deadline;
  // Starts as a successful empty result, so that adding a collaborator, which does not read this
  // field, skips the owner request lookup below just like a reassignment without a link.
  ApiResult<std::string> owner_request = std::string();
  if (replacement) {
    deadline = body.time("newDeadlineAt", Presence::kOptional);
    owner_request = optional_document_id(ctx.json, "ownerReassignmentRequestId");
    if (!owner_request)
      return std::unexpected(owner_request.error());
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  auto command = begin(ctx, *expected, replacement ? "REASSIGN" : "ADD_SERVICE_PROVIDER");
  if (!command)
    return std::unexpected(command.error());
  const OrderRow& order = command->order;
  auto provider_id = provider_id_of(ctx.db, *provider);
  if (!provider_id || !is_candidate(ctx.db, order.id, *provider_id))
    return std::unexpected(not_candidate());
  std::optional<int64_t> owner_request_id;
  // The request must already be APPROVED, the status that decide_owner_reassignment stores on
  // approval. Its numeric row ID, not the document ID from the body, goes into the invitation.
  if (!owner_request->empty()) {
    auto found = ctx.db.prepare(
        "SELECT id FROM owner_reassignment_requests WHERE document_id = ?1 AND order_id = ?2 "
        "AND status = 'APPROVED'");
    if (!found)
      return std::unexpected(internal_failure(found.error()));
    if (!found->bind(1, *owner_request).bind(2, order.id).step()) {
      return std::unexpected(make_error(422, "OWNER_REASSIGNMENT_REQUEST_UNUSABLE",
                                        "关联的老板改派请求必须属于本订单且已通过"));
    }
    owner_request_id = found->int_at(0);
  }
  // Equality is refused too: with now at 1000, a deadline of 1000 fails and 1001 passes. An absent
  // deadline skips the check.
  if (deadline && *deadline <= command->now) {
    return std::unexpected(
        make_error(422, "ORDER_DEADLINE_IN_PAST", "调整后的服务截止时间必须晚于当前时间"));
  }
  auto current = allocations(ctx.db, order.id);
  if (!current)
    return std::unexpected(current.error());
  // The plan is read against everyone who holds an allocation now plus the invited provider. With
  // A and B on the order and C invited, the set is {A, B, C}; as a set, it stays unchanged if the
  // invited provider already holds an allocation.
  std::set<std::string> expected_set = plan_providers(*current);
  expected_set.insert(*provider);
  auto plan = read_share_plan(
      ctx.json, replacement ? PlanChange::kReassign : PlanChange::kAddProvider, expected_set);
  if (!plan)
    return std::unexpected(plan.error());
  auto insert = ctx.db.prepare(
      "INSERT INTO service_provider_invitations(document_id, order_id, target_provider_id, "
      "invitation_type, status, plan_json, reason, owner_request_id, new_deadline_at, "
      "requested_at, expires_at) VALUES(?1, ?2, ?3, ?4, 'PENDING', ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  std::string invitation_id = crypto::uuid_v4();
  insert->bind(1, invitation_id).bind(2, order.id).bind(3, *provider_id);
  insert->bind(4, replacement ? "REPLACEMENT" : "COLLABORATOR").bind(5, plan_json(*plan));
  insert->bind(6, *reason);
  // Parameters 7 and 8 are bound only when there is a value, so an invitation without an owner
  // request or new deadline stores neither.
  if (owner_request_id)
    insert->bind(7, *owner_request_id);
  if (deadline)
    insert->bind(8, *deadline);
  insert->bind(9, command->now).bind(10, command->now + kInvitationLifetimeMs);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  if (auto r = touch(ctx.db, order.id, command->now); !r)
    return std::unexpected(r.error());
  // Passing the same status twice records an event without a transition; the order keeps its
  // status while the invitation is pending.
  if (auto r =
          append_timeline(ctx.db, order.id, order.status, order.status,
                          replacement ? "发送改派邀请：" + *reason : "发送协作邀请：" + *reason,
                          command->audit.actor_name, command->now);
      !r)
    return std::unexpected(r.error());
  return finish(ctx, tx, *command,
                replacement ? "ORDER_REASSIGN_INVITE" : "ORDER_COLLABORATOR_INVITE",
                replacement ? "发送改派邀请" : "发送协作邀请", *reason,
                {{"invitationId", invitation_id},
                 {"serviceProviderId", *provider},
                 {"collaborationShares", plan_value(*plan)}});
}

}  // namespace

ApiResult<ApiReply> reassign(RequestContext& ctx) {
  return invite(ctx, true);
}
ApiResult<ApiReply> add_provider(RequestContext& ctx) {
  return invite(ctx, false);
}

namespace {

// Changes shares at once, without an invitation. Removal is the same operation with one more step,
// so both share the plan check, the unpaid-team check and apply_plan; `removed` holds a value only
// on the removal path.
ApiResult<ApiReply> change_plan(RequestContext& ctx, bool removal) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto reason = body.reason("reason");
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  auto command =
      begin(ctx, *expected, removal ? "REMOVE_SERVICE_PROVIDER" : "UPDATE_COLLABORATION_SHARES");
  if (!command)
    return std::unexpected(command.error());
  const OrderRow& order = command->order;
  std::optional<int64_t> removed;
  std::string removed_document_id;
  if (removal) {
    removed_document_id = ctx.route.param("serviceProviderId");
    // Only an active participant who is not the lead can be removed. The lead, someone who has
    // already left and a provider from another order all yield no row and get the same 422 answer.
    auto found = ctx.db.prepare(
        "SELECT p.provider_id FROM order_participants p JOIN service_providers sp ON sp.id = "
        "p.provider_id WHERE p.order_id = ?1 AND sp.document_id = ?2 AND p.status = 'ACTIVE' "
        "AND p.is_lead = 0");
    if (!found)
      return std::unexpected(internal_failure(found.error()));
    if (!found->bind(1, order.id).bind(2, removed_document_id).step()) {
      return std::unexpected(
          make_error(422, "ORDER_PARTICIPANT_NOT_REMOVABLE", "只能移除当前履约中的非主协作打手"));
    }
    removed = found->int_at(0);
  }
  // Read before the participant is marked as gone, so the set passed to read_share_plan still
  // includes the provider being removed, and that provider's entry still says ACTIVE in the check
  // further down.
  auto current = allocations(ctx.db, order.id);
  if (!current)
    return std::unexpected(current.error());
  auto plan = read_share_plan(ctx.json, removal ? PlanChange::kRemove : PlanChange::kShares,
                              plan_providers(*current));
  if (!plan)
    return std::unexpected(plan.error());
  if (removed) {
    // The row is kept with an end time rather than deleted, so the order still shows who took part
    // and when they left.
    auto leave = ctx.db.prepare(
        "UPDATE order_participants SET status = 'REPLACED', left_at = ?3 WHERE order_id = ?1 "
        "AND provider_id = ?2");
    if (!leave || !leave->bind(1, order.id).bind(2, *removed).bind(3, command->now).run())
      return std::unexpected(internal_failure("removing the collaborator"));
  }
  // The lead keeps the order: a plan that pays the active team nothing is refused.
  int64_t active_total = 0;
  // Adds up the planned rates of those who remain active. The removed provider has to be excluded
  // by ID, as `current` predates the update above. Example: lead A at 0, B being removed at 4000
  // and C, who left earlier, at 6000. The plan totals 10000, yet the active total is 0 and it is
  // refused. With A at 1 it would pass.
  for (const auto& entry : *plan) {
    for (const auto& a : *current) {
      if (a.provider_document_id == entry.provider_id && a.status == "ACTIVE" &&
          (!removed || a.provider_id != *removed))
        active_total += entry.rate_bps;
    }
  }
  if (active_total == 0) {
    return std::unexpected(make_error(422, "COLLABORATION_SHARE_ACTIVE_TEAM_UNPAID",
                                      "当前履约中的打手合计分成不能为 0%"));
  }
  if (auto r = apply_plan(ctx.db, order.id, *plan, command->now); !r)
    return std::unexpected(r.error());
  if (removed) {
    if (auto r = append_history(ctx.db, order.id, "REMOVE", removed, std::nullopt, *reason,
                                order.progress_percent, std::nullopt, command->audit.actor_name,
                                command->now);
        !r)
      return std::unexpected(r.error());
  }
  if (auto r = append_timeline(ctx.db, order.id, order.status, order.status,
                               (removal ? "移除协作打手：" : "调整合作分成：") + *reason,
                               command->audit.actor_name, command->now);
      !r)
    return std::unexpected(r.error());
  return finish(ctx, tx, *command, removal ? "ORDER_PROVIDER_REMOVE" : "ORDER_SHARES_UPDATE",
                removal ? "移除协作打手" : "调整合作分成", *reason,
                {{"removedServiceProviderId",
                  removal ? nlohmann::json(removed_document_id) : nlohmann::json(nullptr)},
                 {"collaborationShares", plan_value(*plan)}});
}

}  // namespace

ApiResult<ApiReply> update_shares(RequestContext& ctx) {
  return change_plan(ctx, false);
}
ApiResult<ApiReply> remove_provider(RequestContext& ctx) {
  return change_plan(ctx, true);
}

// Does not use begin, because expectedVersion here is the invitation's version, not the order's.
// Both rows end up with a raised version: the invitation's after a comparison, the order's without
// one.
ApiResult<ApiReply> cancel_invitation(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto reason = body.reason("reason");
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto order = load_order(ctx.db, ctx.route.param("orderId"));
  if (!order)
    return std::unexpected(order.error());
  Transaction tx(ctx.db);
  auto found = ctx.db.prepare(
      "SELECT id, status FROM service_provider_invitations WHERE document_id = ?1 AND order_id "
      "= ?2");
  if (!found)
    return std::unexpected(internal_failure(found.error()));
  if (!found->bind(1, ctx.route.param("invitationId")).bind(2, order->id).step())
    return std::unexpected(
        make_error(404, "SERVICE_PROVIDER_INVITATION_NOT_FOUND", "打手邀请不存在"));
  int64_t invitation_id = found->int_at(0);
  static constexpr VersionedTable kInvitations{
      "service_provider_invitations", "id", kOrderVersionConflict,
      "SERVICE_PROVIDER_INVITATION_NOT_FOUND", "打手邀请不存在"};
  auto bumped = bump_version(ctx.db, kInvitations, invitation_id, *expected);
  if (!bumped)
    return std::unexpected(bumped.error());
  // Two separate conditions: this invitation must itself be PENDING, and the order's state must
  // still offer cancelling. The first alone would ignore the order's status; the second alone says
  // nothing about which invitation was named.
  if (found->text_at(1) != "PENDING" ||
      !offers(order->status, team_state(ctx.db, order->id), "CANCEL_SERVICE_PROVIDER_INVITATION"))
    return std::unexpected(state_conflict("该邀请已不是待确认状态，无法取消"));
  // Copies the order instead of moving it, since `order` is still read in the statements below.
  Command command{*order, audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id),
                  now_millis()};
  auto cancel = ctx.db.prepare(
      "UPDATE service_provider_invitations SET status = 'CANCELLED', decided_at = ?2 WHERE id = "
      "?1");
  if (!cancel || !cancel->bind(1, invitation_id).bind(2, command.now).run())
    return std::unexpected(internal_failure("cancelling the invitation"));
  // Cancelling changes what the order offers, so its version goes up as well. With the order at 5,
  // it becomes 6, and a command still sending 5 is then stopped in begin.
  auto bump =
      ctx.db.prepare("UPDATE orders SET version = version + 1, updated_at = ?2 WHERE id = ?1");
  if (!bump || !bump->bind(1, order->id).bind(2, command.now).run())
    return std::unexpected(internal_failure("raising the order version"));
  if (auto r = append_timeline(ctx.db, order->id, order->status, order->status,
                               "取消未确认邀请：" + *reason, command.audit.actor_name, command.now);
      !r)
    return std::unexpected(r.error());
  return finish(ctx, tx, command, "ORDER_INVITATION_CANCEL", "取消未确认打手邀请", *reason,
                {{"invitationId", ctx.route.param("invitationId")}, {"status", "CANCELLED"}});
}

namespace {

// read_progress fills this by position, so the field order matters. description and reason are
// both strings: swapping them here would still compile and would store each under the other's
// name.
struct ProgressInput {
  int64_t percent = 0;
  std::string description;
  std::string reason;
  int64_t expected = 0;
};

ApiResult<ProgressInput> read_progress(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto percent = body.integer("percent", 0, 100);
  auto description = body.text("description", {.max_chars = 3000});
  auto reason = body.reason("reason");
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  return ProgressInput{*percent, *description, *reason, *expected};
}

// Writes the record and the order's new percentage together, so the two agree. It returns the
// record's ID for binding evidence and leaves command.order.progress_percent at the old value,
// which callers use afterwards as the previous percentage.
ApiResult<int64_t> record_progress(Database& db, Command& command, const ProgressInput& input,
                                   const char* type) {
  auto insert = db.prepare(
      "INSERT INTO order_progress_records(order_id, record_type, previous_percent, percent, "
      "description, reason, actor_name, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, command.order.id).bind(2, type).bind(3, command.order.progress_percent);
  insert->bind(4, input.percent).bind(5, input.description).bind(6, input.reason);
  if (auto r = insert->bind(7, command.audit.actor_name).bind(8, command.now).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // Must be read before any other INSERT on this connection, or it would give the ID of a
  // different row.
  int64_t record_id = db.last_insert_id();
  auto update =
      db.prepare("UPDATE orders SET progress_percent = ?2, updated_at = ?3 WHERE id = ?1");
  if (!update ||
      !update->bind(1, command.order.id).bind(2, input.percent).bind(3, command.now).run())
    return std::unexpected(internal_failure("updating the progress"));
  return record_id;
}

}  // namespace

// Allows the percentage to go down as well as up, and asks for no evidence. Going from 60 to 40 is
// accepted here, while report_progress_on_behalf refuses it.
ApiResult<ApiReply> correct_progress(RequestContext& ctx) {
  auto input = read_progress(ctx);
  if (!input)
    return std::unexpected(input.error());
  Transaction tx(ctx.db);
  auto command = begin(ctx, input->expected, "CORRECT_PROGRESS");
  if (!command)
    return std::unexpected(command.error());
  if (auto r = record_progress(ctx.db, *command, *input, "ADMIN_CORRECTION"); !r)
    return std::unexpected(r.error());
  if (auto r =
          append_timeline(ctx.db, command->order.id, command->order.status, command->order.status,
                          "纠正进度 " + std::to_string(command->order.progress_percent) + "% → " +
                              std::to_string(input->percent) + "%：" + input->reason,
                          command->audit.actor_name, command->now);
      !r)
    return std::unexpected(r.error());
  return finish(
      ctx, tx, *command, "ORDER_PROGRESS_CORRECT", "纠正订单进度", input->reason,
      {{"previousPercent", command->order.progress_percent}, {"percent", input->percent}});
}

ApiResult<ApiReply> report_progress_on_behalf(RequestContext& ctx) {
  auto input = read_progress(ctx);
  if (!input)
    return std::unexpected(input.error());
  const nlohmann::json* ids = ctx.json.is_object() && ctx.json.contains("attachmentFileIds")
                                  ? &ctx.json["attachmentFileIds"]
                                  : nullptr;
  if (ids == nullptr || !ids->is_array()) {
    FieldErrors errors;
    errors.add({"attachmentFileIds"}, "必须是文件 ID 数组");
    return std::unexpected(errors.to_error());
  }
  auto evidence_error = [](std::string code, std::string message) {
    return std::unexpected(make_error(422, std::move(code), std::move(message)));
  };
  // Both ends are allowed: 2 and 9 files pass, 1 and 10 do not. This needs no database, so it is
  // settled before the transaction opens.
  if (ids->size() < 2 || ids->size() > 9)
    return evidence_error("PROGRESS_EVIDENCE_COUNT_INVALID", "代报进度需要绑定 2～9 个进度凭证");
  Transaction tx(ctx.db);
  auto command = begin(ctx, input->expected, "REPORT_PROGRESS_ON_BEHALF");
  if (!command)
    return std::unexpected(command.error());
  // Repeating the current value is allowed: at 60%, a report of 60 passes and 59 is refused. The
  // check follows begin because it needs the loaded order.
  if (input->percent < command->order.progress_percent) {
    return evidence_error(
        "PROGRESS_BELOW_CURRENT",
        "代报进度不能低于当前 " + std::to_string(command->order.progress_percent) + "%");
  }
  std::set<std::string> seen;
  std::vector<int64_t> file_ids;
  bool image = false, video = false;
  for (const auto& id : *ids) {
    // The type test must come first, as get<std::string>() throws on any other JSON type.
    // insert().second is false when the ID was already in the set, which catches repeats.
    if (!id.is_string() || !seen.insert(id.get<std::string>()).second)
      return evidence_error("PROGRESS_EVIDENCE_DUPLICATE", "进度凭证不能重复且必须是文件 ID");
    // The file must have been uploaded for this order and not be bound to a record yet. The null
    // record_id is what keeps one upload from backing two progress reports.
    auto file = ctx.db.prepare(
        "SELECT f.id, f.mime_type FROM stored_files f JOIN order_progress_uploads u ON u.file_id "
        "= f.id WHERE f.document_id = ?1 AND f.purpose = 'ORDER_PROGRESS' AND u.order_id = ?2 "
        "AND u.record_id IS NULL");
    if (!file)
      return std::unexpected(internal_failure(file.error()));
    if (!file->bind(1, id.get<std::string>()).bind(2, command->order.id).step()) {
      return evidence_error("PROGRESS_EVIDENCE_UNAVAILABLE",
                            "进度凭证必须是为本订单上传且尚未被使用的代报进度文件");
    }
    std::string mime = file->text_at(1);
    // The flags gather over the whole list. A file of another media type is not refused here, but
    // counts toward neither requirement: two images and no video still fail after the loop.
    image |= mime.starts_with("image/");
    video |= mime.starts_with("video/");
    file_ids.push_back(file->int_at(0));
  }
  if (!image || !video)
    return evidence_error("PROGRESS_EVIDENCE_MEDIA_MISSING", "进度凭证至少需要一张图片和一段视频");
  auto record = record_progress(ctx.db, *command, *input, "ADMIN_ON_BEHALF");
  if (!record)
    return std::unexpected(record.error());
  // Runs after record_progress because it needs the new record's ID. Once record_id is set, the
  // lookup above no longer finds the file.
  for (int64_t file_id : file_ids) {
    auto bind =
        ctx.db.prepare("UPDATE order_progress_uploads SET record_id = ?2 WHERE file_id = ?1");
    if (!bind || !bind->bind(1, file_id).bind(2, *record).run())
      return std::unexpected(internal_failure("binding the evidence"));
  }
  if (auto r =
          append_timeline(ctx.db, command->order.id, command->order.status, command->order.status,
                          "代报进度 " + std::to_string(input->percent) + "%：" + input->reason,
                          command->audit.actor_name, command->now);
      !r)
    return std::unexpected(r.error());
  return finish(ctx, tx, *command, "ORDER_PROGRESS_ON_BEHALF", "代报订单进度", input->reason,
                {{"previousPercent", command->order.progress_percent},
                 {"percent", input->percent},
                 {"attachmentFileIds", *ids}});
}

// Decides the request only; the order row is not changed. An approval takes effect when a later
// reassign call links the request, which invite accepts only in status APPROVED.
ApiResult<ApiReply> decide_owner_reassignment(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.version("expectedVersion");
  // The accepted decisions come from the dictionary rather than from code, so they have to be
  // loaded before the field can be parsed.
  auto decisions = configuration::dictionary_values(ctx.db, "OWNER_REASSIGNMENT_DECISION");
  if (!decisions)
    return std::unexpected(decisions.error());
  auto decision = body.enumeration("decision", *decisions);
  auto reason = body.reason("reason");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  auto found = ctx.db.prepare(
      "SELECT r.id, r.status, r.request_no, o.document_id FROM owner_reassignment_requests r "
      "JOIN orders o ON o.id = r.order_id WHERE r.document_id = ?1");
  if (!found)
    return std::unexpected(internal_failure(found.error()));
  if (!found->bind(1, ctx.route.param("requestId")).step())
    return std::unexpected(
        make_error(404, "OWNER_REASSIGNMENT_REQUEST_NOT_FOUND", "老板改派请求不存在"));
  int64_t id = found->int_at(0);
  std::string status = found->text_at(1), request_no = found->text_at(2);
  static constexpr VersionedTable kRequests{
      "owner_reassignment_requests", "id", kOrderVersionConflict,
      "OWNER_REASSIGNMENT_REQUEST_NOT_FOUND", "老板改派请求不存在"};
  auto bumped = bump_version(ctx.db, kRequests, id, *expected);
  if (!bumped)
    return std::unexpected(bumped.error());
  // A request is decided once. The version comparison comes first, so this answer goes to callers
  // who hold the current version of a request that is already closed.
  if (status != "PENDING")
    return std::unexpected(state_conflict("该改派请求已处理，请刷新后查看"));
  // Only APPROVE leads to approval; every other value the dictionary allows is stored as REJECTED,
  // including one added there later.
  std::string outcome = *decision == "APPROVE" ? "APPROVED" : "REJECTED";
  int64_t now = now_millis();
  auto update = ctx.db.prepare(
      "UPDATE owner_reassignment_requests SET status = ?2, decision_reason = ?3, decided_at = ?4, "
      "responded_by_name = ?5 WHERE id = ?1");
  AuditContext audit = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
  if (!update || !update->bind(1, id)
                      .bind(2, outcome)
                      .bind(3, *reason)
                      .bind(4, now)
                      .bind(5, audit.actor_name)
                      .run())
    return std::unexpected(internal_failure("deciding the request"));
  AuditEntry entry;
  entry.module = "ORDER";
  entry.action = "OWNER_REASSIGNMENT_DECISION";
  entry.action_label = "处理老板改派请求";
  entry.target = {"OWNER_REASSIGNMENT_REQUEST", request_no, request_no,
                  ctx.route.param("requestId")};
  entry.reason = *reason;
  entry.before = {{"status", status}};
  entry.after = nlohmann::json{{"status", outcome}, {"decision", *decision}};
  // Written before the commit, so a decision whose audit entry fails is not kept.
  if (auto r = record_audit(audit, tx, entry); !r)
    return std::unexpected(r.error());
  // Commits here because this command answers with the request rather than the order and so does
  // not go through finish.
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.data = {{"documentId", ctx.route.param("requestId")},
                {"requestNo", request_no},
                {"status", outcome},
                {"version", *bumped}};
  return reply;
}

}  // namespace quvo::server::orders
