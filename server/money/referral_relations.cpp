// Referral relations: attribution by code, correction, and the first-order commission with its
// freeze until the after-sale window ends.
#include "configuration/configuration_store.h"
#include "crypto.h"
#include "money/referral_store.h"
#include "money/referrals.h"
#include "request_reader.h"
#include "schema.h"

namespace quvo::server::money {

namespace {

// The start is inclusive and the end exclusive: with effective_from 1000 and effective_to 2000, a
// now of 1000 or 1999 passes and 2000 fails, so two back-to-back windows never both match. An
// unset end leaves that side open.
bool within_window(const StoredProgram& p, int64_t now) {
  return (!p.effective_from || *p.effective_from <= now) &&
         (!p.effective_to || now < *p.effective_to);
}

// The details carry the relation's state next to the message, so the client can tell which state
// blocked the request. A unique violation passes an empty firstOrderState, because the row in the
// way has not been read.
ApiError relation_conflict(std::string message, const std::string& status,
                           const std::string& first_order_state) {
  return make_error(409, std::string(kRelationStateConflict), std::move(message),
                    {{"status", status}, {"firstOrderState", first_order_state}});
}

// Runs inside the transaction that attribute_owner or correct_relation has opened. Code and rate
// are copied from the program into the row, so editing the program later doesn't change the rate
// an established relation pays. corrected_from points at the relation being replaced and is empty
// for a first attribution.
ApiResult<int64_t> insert_relation(Database& db, const std::string& owner_no,
                                   const StoredProgram& program, int64_t now,
                                   std::optional<int64_t> corrected_from) {
  auto insert = db.prepare(
      "INSERT INTO referral_relations(document_id, owner_no, program_id, code_snapshot, "
      "rate_bps_snapshot, status, first_order_state, established_at, corrected_from) "
      "VALUES(?1, ?2, ?3, ?4, ?5, 'ACTIVE', ?6, ?7, ?8)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, crypto::uuid_v4()).bind(2, owner_no).bind(3, program.id).bind(4, program.code);
  insert->bind(5, program.rate_bps).bind(6, kAwaitingFirstOrder).bind(7, now);
  bind_optional(*insert, 8, corrected_from);
  if (auto r = insert->run(); !r) {
    // The insert itself detects an existing active relation. Without a separate SELECT beforehand
    // there is no gap in which a second request could slip through. Only this failure becomes a
    // 409; other errors are reported as internal.
    if (insert->unique_violation())
      return std::unexpected(relation_conflict("该老板已有生效中的推荐关系", "ACTIVE", ""));
    return std::unexpected(internal_failure(r.error()));
  }
  return db.last_insert_id();
}

}  // namespace

// Looks up the owner, then the code, then whether the program can be used, so the first problem in
// that order decides the error. The reply JSON is built before the commit, and a failure to build
// it therefore returns with nothing committed.
ApiResult<nlohmann::json> attribute_owner(Database& db, const std::string& owner_no,
                                          const std::string& code, int64_t now) {
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  // An owner number counts as known if it appears in either owners or orders, so an owner with
  // orders but no owners row can still be attributed. NOCASE ignores the case of ASCII letters.
  auto known = db.prepare(
      "SELECT EXISTS (SELECT 1 FROM owners WHERE owner_no = ?1 COLLATE NOCASE) OR EXISTS "
      "(SELECT 1 FROM orders WHERE owner_no = ?1 COLLATE NOCASE)");
  if (!known || !known->bind(1, owner_no).step())
    return std::unexpected(internal_failure("looking up an owner"));
  if (known->int_at(0) == 0)
    return std::unexpected(make_error(404, "OWNER_NOT_FOUND", "老板不存在"));
  auto program = find_program_by_code(db, code);
  if (!program)
    return std::unexpected(program.error());
  if (!*program)
    return std::unexpected(make_error(404, "REFERRAL_CODE_NOT_FOUND", "推荐码不存在"));
  if ((*program)->status != "ENABLED" || !within_window(**program, now))
    return std::unexpected(
        make_error(409, "REFERRAL_PROGRAM_UNAVAILABLE", "推荐码未启用或不在有效期内"));
  auto id = insert_relation(db, owner_no, **program, now, std::nullopt);
  if (!id)
    return std::unexpected(id.error());
  auto json = relation_json(db, *id);
  if (!json)
    return std::unexpected(json.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return std::move(*json);
}

// Replaces a relation instead of editing it: the old row is closed as CORRECTED and a new ACTIVE
// one is inserted for the same owner. Both writes and the audit entry share one transaction, so
// the owner is never left without a relation because a later step failed.
ApiResult<nlohmann::json> correct_relation(Database& db, const Operator& who,
                                           const std::string& relation_document_id,
                                           const std::string& new_program_document_id,
                                           const std::string& reason, int64_t now) {
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto old = db.prepare(
      "SELECT r.id, r.owner_no, r.status, r.first_order_state, p.document_id, r.code_snapshot, "
      "r.rate_bps_snapshot FROM referral_relations r JOIN referral_programs p ON p.id = "
      "r.program_id WHERE r.document_id = ?1");
  if (!old)
    return std::unexpected(internal_failure(old.error()));
  if (!old->bind(1, relation_document_id).step())
    return std::unexpected(make_error(404, "REFERRAL_RELATION_NOT_FOUND", "推荐关系不存在",
                                      {{"documentId", relation_document_id}}));
  // The columns are copied out now because they can't be read once the statement is reset below.
  // The before snapshot has to be taken here as well, ahead of the update that changes the status.
  const int64_t old_id = old->int_at(0);
  const std::string owner_no = old->text_at(1);
  const std::string old_program = old->text_at(4);
  const nlohmann::json before = {{"status", old->text_at(2)},
                                 {"firstOrderState", old->text_at(3)},
                                 {"referralProgramId", old_program},
                                 {"codeSnapshot", old->text_at(5)},
                                 {"rateBpsSnapshot", old->int_at(6)}};
  old->reset();
  // Compared with the program's document id, not its code or rate. Correcting to the same program
  // would only close a relation and open an equivalent one, so it is reported as an error on that
  // field.
  if (new_program_document_id == old_program) {
    FieldErrors errors;
    errors.add({"newReferralProgramId"}, "请选择另一个推荐主体");
    return std::unexpected(errors.to_error());
  }
  auto program = find_program(db, new_program_document_id);
  if (!program)
    return std::unexpected(program.error());
  if (!*program)
    return std::unexpected(make_error(404, "REFERRAL_PROGRAM_NOT_FOUND", "推荐主体不存在",
                                      {{"documentId", new_program_document_id}}));
  if ((*program)->status != "ENABLED")
    return std::unexpected(make_error(409, "REFERRAL_PROGRAM_STATE_CONFLICT",
                                      "请选择新的已启用推荐主体",
                                      {{"status", (*program)->status}}));
  // The check and the change are one statement in the transaction: a relation that another
  // correction or a first order got to first is left alone.
  auto close = db.prepare(
      "UPDATE referral_relations SET status = 'CORRECTED', corrected_at = ?2, correction_reason = "
      "?3, version = version + 1 WHERE id = ?1 AND status = 'ACTIVE' AND first_order_state <> "
      "'COMMISSION_CREATED'");
  if (!close)
    return std::unexpected(internal_failure(close.error()));
  if (auto r = close->bind(1, old_id).bind(2, now).bind(3, reason).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // Zero changed rows means the WHERE clause no longer matched, which is a conflict and not a
  // database error. The count belongs to the latest write, so no other write may come between the
  // update and this check.
  if (db.changes() != 1) {
    // The values read at the start can't explain the refusal, so the row is read again for its
    // present state. An existing commission takes precedence in the message, since refreshing and
    // retrying would not help there.
    auto now_state =
        db.prepare("SELECT status, first_order_state FROM referral_relations WHERE id = ?1");
    if (!now_state || !now_state->bind(1, old_id).step())
      return std::unexpected(internal_failure("rereading a referral relation"));
    std::string status = now_state->text_at(0), state = now_state->text_at(1);
    return std::unexpected(relation_conflict(state == kCommissionCreated
                                                 ? "已生成佣金的推荐关系不可纠错"
                                                 : "推荐关系已不是生效状态，请刷新后重试",
                                             status, state));
  }
  // Must follow the closing update: while the old row is still ACTIVE, the insert would hit the
  // unique rule and be refused as a duplicate. The new relation starts out awaiting a first order
  // and takes its snapshots from the new program.
  auto id = insert_relation(db, owner_no, **program, now, old_id);
  if (!id)
    return std::unexpected(id.error());
  auto json = relation_json(db, *id);
  if (!json)
    return std::unexpected(json.error());
  // The entry is filed under the old relation's document id, and newRelationId in the after part
  // leads to its replacement. Recording goes through tx, so a failed audit also stops the
  // correction from being committed.
  AuditEntry entry{.module = "REFERRAL",
                   .action = "REFERRAL_RELATION_CORRECT",
                   .action_label = "纠错推荐关系",
                   .target = {.type = "REFERRAL_RELATION",
                              .label = "推荐关系",
                              .business_no = owner_no,
                              .document_id = relation_document_id},
                   .reason = reason,
                   .before = before,
                   .after = {{"status", "CORRECTED"},
                             {"newRelationId", (*json)["documentId"]},
                             {"referralProgramId", new_program_document_id},
                             {"codeSnapshot", (*program)->code},
                             {"rateBpsSnapshot", (*program)->rate_bps}}};
  if (auto r = record_audit(who.audit, tx, entry); !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return std::move(*json);
}

// Must be called in the caller's transaction after the order row is inserted, since the query
// starts from that row. Returns the new commission's document id, or nullopt when the order earns
// none, which is an ordinary outcome. Order, commission and relation mark then commit together.
ApiResult<std::optional<std::string>> on_order_created(Database& db, int64_t order_id,
                                                       int64_t now) {
  if (!db.in_transaction())
    return std::unexpected(internal_failure("a first-order commission outside a transaction"));
  // Only the owner's first created order counts, and only for a relation still waiting for it.
  auto relation = db.prepare(
      "SELECT r.id, p.document_id, r.owner_no, r.rate_bps_snapshot FROM orders o JOIN "
      "referral_relations r ON r.owner_no = o.owner_no COLLATE NOCASE AND r.status = 'ACTIVE' "
      "AND r.first_order_state = ?2 JOIN referral_programs p ON p.id = r.program_id WHERE o.id = "
      "?1 AND NOT EXISTS (SELECT 1 FROM orders e WHERE e.owner_no = o.owner_no COLLATE NOCASE "
      "AND (e.created_at < o.created_at OR (e.created_at = o.created_at AND e.id < o.id)))");
  if (!relation)
    return std::unexpected(internal_failure(relation.error()));
  // step() gives false both for no row and for a failure, so the error text tells them apart. For
  // the first-order test, equal created_at values are settled by id: of orders 41 and 42 made in
  // the same millisecond, only 41 counts.
  if (!relation->bind(1, order_id).bind(2, kAwaitingFirstOrder).step()) {
    if (!relation->error().empty())
      return std::unexpected(internal_failure(relation->error()));
    return std::nullopt;
  }
  const int64_t relation_id = relation->int_at(0);
  // The rate comes from the relation's snapshot, not from the program's current rate.
  ReferralCommissionInput input{order_id, relation->text_at(1), relation->text_at(2),
                                relation->int_at(3)};
  relation->reset();
  auto made = create_referral_commission(db, input, now);
  if (!made)
    return std::unexpected(made.error());
  // Freezes the commission in the same transaction that creates it. The relation_id set here is
  // also what on_referred_order_completed looks for, so a commission without one never gets a
  // release time.
  auto hold = db.prepare(
      "UPDATE referral_commissions SET status = 'FROZEN', relation_id = ?2 WHERE document_id = "
      "?1");
  if (!hold || !hold->bind(1, *made).bind(2, relation_id).run())
    return std::unexpected(internal_failure("freezing a first-order commission"));
  // Leaving the awaiting state keeps later orders from matching the query above, and it also makes
  // correct_relation refuse this relation from now on.
  auto mark = db.prepare(
      "UPDATE referral_relations SET first_order_state = ?2, version = version + 1 WHERE id = ?1");
  if (!mark || !mark->bind(1, relation_id).bind(2, kCommissionCreated).run())
    return std::unexpected(internal_failure("marking a relation's first order"));
  return std::optional<std::string>(*made);
}

// Starts the freeze countdown when the order completes. Until then freeze_until is NULL and the
// release step passes the commission over. An order without a matching commission updates no rows
// and still succeeds.
ApiResult<void> on_referred_order_completed(Database& db, int64_t order_id, int64_t now) {
  auto hours = configuration::live_integer(db, "ORDER_FULFILLMENT", "afterSaleWindowHours");
  if (!hours)
    return std::unexpected(internal_failure("reading the after-sale window: " + hours.error()));
  auto set = db.prepare(
      "UPDATE referral_commissions SET freeze_until = ?2 WHERE order_id = ?1 AND status = "
      "'FROZEN' AND relation_id IS NOT NULL AND freeze_until IS NULL");
  // Hours become milliseconds: a 72-hour window adds 259,200,000 to now. Because only a NULL
  // freeze_until is filled in, a repeated completion or a later change of the setting doesn't move
  // a deadline already set.
  if (!set || !set->bind(1, order_id).bind(2, now + *hours * 3'600'000).run())
    return std::unexpected(internal_failure("timing a first-order commission's freeze"));
  return {};
}

// Moves commissions from FROZEN to PENDING once freeze_until is reached, the exact millisecond
// included. Released rows no longer match, so running it again is harmless, and a result of 0 just
// means nothing was due.
ApiResult<int> release_due_referral_commissions(Database& db, int64_t now) {
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto release = db.prepare(
      "UPDATE referral_commissions SET status = 'PENDING', version = version + 1 WHERE status = "
      "'FROZEN' AND freeze_until IS NOT NULL AND freeze_until <= ?1");
  if (!release || !release->bind(1, now).run())
    return std::unexpected(internal_failure("releasing first-order commissions"));
  int released = db.changes();
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return released;
}

}  // namespace quvo::server::money
