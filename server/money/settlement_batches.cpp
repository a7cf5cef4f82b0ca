// Settlement batches: drafts of one type gather PENDING records, and a confirmation pays them
// all offline in one transaction, with an optional voucher image bound to that batch alone.
#include "audit.h"
#include "configuration/configuration_store.h"
#include "crypto.h"
#include "demo_world.h"
#include "file_store.h"
#include "list_page.h"
#include "money/settlement_rules.h"
#include "money/settlements.h"
#include "multipart.h"
#include "request_reader.h"
#include "schema.h"

namespace quvo::server::money {
namespace {

// These codes are what the database holds in batch_type and item_kind, and what the API sends and
// accepts as batchType. load_batch turns them back into a RecordKind, so a change here has to be
// matched there, in the SQL literals and in the route enumerations.
constexpr std::string_view kind_code(RecordKind kind) {
  return kind == RecordKind::kLabour ? "SERVICE_PROVIDER_LABOR" : "REFERRAL";
}

// Sums over the members, so a total never drifts from the records it counts.
constexpr const char* kBatchColumns =
    "b.document_id, b.batch_no, b.batch_type, b.status, b.source, "
    "(SELECT COUNT(*) FROM settlement_batch_items i WHERE i.batch_id = b.id), "
    "(SELECT COALESCE(SUM(CASE WHEN i.item_kind = 'SERVICE_PROVIDER_LABOR' THEN (SELECT "
    "s.final_amount_minor FROM service_provider_settlements s WHERE s.id = i.item_id) ELSE "
    "(SELECT c.final_amount_minor FROM referral_commissions c WHERE c.id = i.item_id) END), 0) "
    "FROM settlement_batch_items i WHERE i.batch_id = b.id), b.settlement_method, b.created_at, "
    "b.created_by, b.confirmed_at, b.confirmed_by, f.id, f.document_id, f.sha256, f.size, "
    "f.mime_type, f.file_name, f.purpose, f.created_at, b.remark, b.id";
// The LEFT JOIN keeps batches that have no voucher, such as drafts. All f columns are then NULL,
// which batch_row detects by f.id.
constexpr const char* kBatchFrom =
    "FROM settlement_batches b LEFT JOIN stored_files f ON f.id = b.voucher_file_id";

// Reads the columns of kBatchColumns by position, from 0 for b.document_id to 20 for b.remark. A
// column inserted in the middle of that list shifts the later indexes here, so new ones are
// easiest to add at the end.
nlohmann::json batch_row(const Statement& row) {
  auto text_or_null = [&](int c) {
    return row.is_null(c) ? nlohmann::json() : nlohmann::json(row.text_at(c));
  };
  auto id_or_null = [&](int c) {
    return row.is_null(c) ? nlohmann::json() : nlohmann::json(std::to_string(row.int_at(c)));
  };
  // Stays JSON null when column 12, the joined file's id, is NULL. The other file columns may be
  // read only after that check.
  nlohmann::json voucher = nullptr;
  if (!row.is_null(12)) {
    voucher = file_json({row.int_at(12), row.text_at(13), row.text_at(14), row.int_at(15),
                         row.text_at(16), row.text_at(17), row.text_at(18), row.int_at(19)});
  }
  // Ids and the total go out as strings, so a client that parses JSON numbers as doubles loses no
  // digits above 2^53. The record count stays a number.
  return {{"documentId", row.text_at(0)},
          {"batchNo", row.text_at(1)},
          {"batchType", row.text_at(2)},
          {"status", row.text_at(3)},
          {"source", text_or_null(4)},
          {"recordCount", row.int_at(5)},
          {"totalAmountMinor", std::to_string(row.int_at(6))},
          {"settlementMethod", text_or_null(7)},
          {"createdAtBusiness", iso_time(row.int_at(8))},
          {"createdByAdminId", id_or_null(9)},
          {"confirmedAt",
           row.is_null(10) ? nlohmann::json() : nlohmann::json(iso_time(row.int_at(10)))},
          {"confirmedByAdminId", id_or_null(11)},
          {"voucher", std::move(voucher)},
          {"remark", text_or_null(20)}};
}

// The batch row as it stood when loaded, or as create_batch is about to insert it. It isn't
// refreshed by later updates: after confirm_batch has written CONFIRMED, its copy still says
// DRAFT.
struct StoredBatch {
  int64_t id = 0;
  std::string document_id;
  std::string batch_no;
  RecordKind kind = RecordKind::kLabour;
  std::string status;
  std::optional<std::string> remark;
};

// Finds a batch by its public document id and returns the internal id that the member table refers
// to. The commands call it after opening their transaction, so the status they check belongs to
// the same transaction as their writes.
ApiResult<StoredBatch> load_batch(Database& db, const std::string& document_id) {
  auto row = db.prepare(
      "SELECT id, document_id, batch_no, batch_type, status, remark FROM settlement_batches "
      "WHERE document_id = ?1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  row->bind(1, document_id);
  if (!row->step()) {
    // A step that yields no row means either a failed read or no match, and the error text tells
    // them apart. With no error the batch doesn't exist, which is a 404 and not an internal
    // failure.
    if (!row->error().empty())
      return std::unexpected(internal_failure(row->error()));
    return std::unexpected(make_error(404, "SETTLEMENT_BATCH_NOT_FOUND", "结算批次不存在",
                                      {{"batchId", document_id}}));
  }
  return StoredBatch{
      row->int_at(0),  row->text_at(1),
      row->text_at(2), row->text_at(3) == "REFERRAL" ? RecordKind::kReferral : RecordKind::kLabour,
      row->text_at(4), row->optional_text_at(5)};
}

// The gate for adding, removing and confirming: a batch in a status other than DRAFT gets a 409
// that carries its current status. It judges the loaded copy, so it has to run on a row read in
// the caller's own transaction.
ApiResult<void> require_draft(const StoredBatch& batch) {
  if (batch.status == "DRAFT")
    return {};
  return std::unexpected(make_error(409, "SETTLEMENT_BATCH_STATE_CONFLICT", "只有草稿批次可以修改",
                                    {{"status", batch.status}}));
}

// Reads one batch through the same columns and row function as the list, so a command's reply has
// the same shape as a list entry. Called before the commit, it sees the command's own uncommitted
// writes because it uses the same connection.
ApiResult<nlohmann::json> batch_json(Database& db, int64_t id) {
  ListQuery one(kBatchColumns, kBatchFrom);
  one.where("b.id = ?", {id});
  auto page = one.run(db, {.page = 1, .page_size = 1, .order_by = "b.id"}, batch_row);
  if (!page)
    return std::unexpected(page.error());
  // The callers have just inserted or updated this id in their open transaction, so an empty page
  // is an internal error and not a 404.
  if (page->rows.empty())
    return std::unexpected(internal_failure("a batch vanished inside its command"));
  return page->rows[0];
}

// Builds the entry that ties an action to a batch and records it through the caller's transaction.
// Callers run it before committing and return on failure, so a change whose audit entry can't be
// written is never committed.
ApiResult<void> audit(const Operator& who, Transaction& tx, const StoredBatch& batch,
                      const std::string& action, const std::string& label,
                      const nlohmann::json& before, const nlohmann::json& after) {
  AuditEntry entry{.module = "SETTLEMENT",
                   .action = action,
                   .action_label = label,
                   .target = {.type = "SETTLEMENT_BATCH",
                              .label = "结算批次",
                              .business_no = batch.batch_no,
                              .document_id = batch.document_id},
                   .reason = "",
                   .before = before,
                   .after = after};
  return record_audit(who.audit, tx, entry);
}

// What decides whether one record may be a member: by document id, of the batch's kind.
struct MemberFacts {
  int64_t id = 0;
  std::string business_no;
  CandidateFacts facts;
  // The batch that holds the record now, or empty if none does. The caller compares it with its
  // own batch to tell a member from a record taken elsewhere.
  std::optional<int64_t> batch_id;
};

// Has three outcomes: an error when the read fails, an empty optional when this kind's table has
// no such document id, and the facts otherwise. The id of a referral commission looked up for a
// labour batch therefore comes back empty.
ApiResult<std::optional<MemberFacts>> member_facts(Database& db, RecordKind kind,
                                                   const std::string& document_id) {
  // Both queries return the same six columns in the same order, so the code below reads them
  // without knowing the kind. The last one is a scalar subquery that gives a single batch id,
  // which relies on a record being in at most one batch.
  const char* sql =
      kind == RecordKind::kLabour
          ? "SELECT s.id, s.settlement_no, s.status, s.final_amount_minor, EXISTS (SELECT 1 FROM "
            "settlement_financial_approvals a WHERE a.target_type = 'SERVICE_PROVIDER_SETTLEMENT' "
            "AND a.target_document_id = s.document_id AND a.status = 'PENDING_SECOND'), "
            "(SELECT i.batch_id FROM settlement_batch_items i WHERE i.item_kind = "
            "'SERVICE_PROVIDER_LABOR' AND i.item_id = s.id) FROM service_provider_settlements s "
            "WHERE s.document_id = ?1"
          : "SELECT c.id, c.commission_no, c.status, c.final_amount_minor, EXISTS (SELECT 1 FROM "
            "settlement_financial_approvals a WHERE a.target_type = 'REFERRAL_COMMISSION' AND "
            "a.target_document_id = c.document_id AND a.status = 'PENDING_SECOND'), (SELECT "
            "i.batch_id FROM settlement_batch_items i WHERE i.item_kind = 'REFERRAL' AND "
            "i.item_id = c.id) FROM referral_commissions c WHERE c.document_id = ?1";
  auto row = db.prepare(sql);
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  row->bind(1, document_id);
  if (!row->step()) {
    if (!row->error().empty())
      return std::unexpected(internal_failure(row->error()));
    return std::nullopt;
  }
  MemberFacts m;
  m.id = row->int_at(0);
  m.business_no = row->text_at(1);
  // The last flag starts as false because this function doesn't know which batch is asking.
  // add_batch_items sets in_other_batch once it has ruled out its own batch.
  m.facts = {row->text_at(2), row->int_at(3), row->int_at(4) != 0, false};
  if (!row->is_null(5))
    m.batch_id = row->int_at(5);
  return m;
}

// The message names the record by its business number, or by the requested id when no record was
// found and the number is empty. The details carry both, with the reason.
ApiError ineligible(const std::string& item_id, const std::string& business_no,
                    const std::string& reason) {
  return make_error(
      409, "SETTLEMENT_BATCH_ITEM_INELIGIBLE",
      "结算记录 " + (business_no.empty() ? item_id : business_no) + " 不能加入该批次：" + reason,
      {{"itemId", item_id}, {"businessNo", business_no}, {"reason", reason}});
}

// The members of a batch in the order they joined, as records of its kind.
ListQuery members_query(const StoredBatch& batch) {
  // The query itself sets no order. Callers supply it: confirm_batch passes added_at and item_id,
  // and page_of defaults to addedAt ascending.
  bool labour = batch.kind == RecordKind::kLabour;
  // The join must match item_kind as well as item_id, because labour and referral rows are
  // numbered in separate tables and the same id can occur in both. The aliases s and c come from
  // the two base FROM clauses.
  std::string from = std::string(labour ? kLabourFrom : kReferralFrom) +
                     " JOIN settlement_batch_items i ON i.item_id = " + (labour ? "s.id" : "c.id") +
                     " AND i.item_kind = '" + std::string(kind_code(batch.kind)) + "'";
  ListQuery list(labour ? kLabourColumns : kReferralColumns, std::move(from));
  list.where("i.batch_id = ?", {batch.id});
  return list;
}

}  // namespace

// Inserts an empty draft and returns it as JSON. The number, the row and the audit entry share one
// transaction, so a failure at any step commits none of them.
ApiResult<nlohmann::json> create_batch(Database& db, const Operator& who, RecordKind kind,
                                       std::optional<std::string> remark, int64_t now) {
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  // Derives the batch number from the highest id so far. If that is 41, next is 42 and the number
  // is built from 100042; an empty table gives 1 and so 100001.
  auto next = db.prepare("SELECT COALESCE(MAX(id), 0) + 1 FROM settlement_batches");
  if (!next || !next->step())
    return std::unexpected(internal_failure("numbering a batch"));
  StoredBatch batch{0,    crypto::uuid_v4(), numbered("SB", 100'000 + next->int_at(0)),
                    kind, "DRAFT",           remark};
  // Ends the numbering query before the insert into the same table. Its value has to be read
  // first, as the line above does.
  next->reset();
  auto insert = db.prepare(
      "INSERT INTO settlement_batches(document_id, batch_no, batch_type, status, source, remark, "
      "created_at, created_by) VALUES(?1, ?2, ?3, 'DRAFT', 'MANUAL', ?4, ?5, ?6)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, batch.document_id).bind(2, batch.batch_no).bind(3, kind_code(kind));
  insert->bind(4, remark).bind(5, now).bind(6, who.admin_id);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // Must be read straight after the insert: a later insert on this connection, such as one for the
  // audit entry, would replace the value.
  batch.id = db.last_insert_id();
  auto json = batch_json(db, batch.id);
  if (!json)
    return std::unexpected(json.error());
  if (auto r = audit(who, tx, batch, "SETTLEMENT_BATCH_CREATE", "创建结算批次", nullptr,
                     {{"batchType", kind_code(kind)}, {"remark", remark ? *remark : ""}});
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return std::move(*json);
}

// Works in two passes: every id is checked first, and rows are inserted only when all have passed,
// so one ineligible record refuses the whole request. It returns how many records joined. For ids
// A, A, B with B already a member, seen holds 2 ids, A alone is inserted and the result is 1.
ApiResult<int64_t> add_batch_items(Database& db, const Operator& who,
                                   const std::string& batch_document_id,
                                   const std::vector<std::string>& item_ids, int64_t now) {
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto batch = load_batch(db, batch_document_id);
  if (!batch)
    return std::unexpected(batch.error());
  if (auto r = require_draft(*batch); !r)
    return std::unexpected(r.error());
  std::vector<MemberFacts> joining;
  std::vector<std::string> seen;
  for (const auto& item_id : item_ids) {
    // Repeated ids are dropped before the lookup. Nothing is inserted during this pass, so a
    // second copy would still look free and would be queued for insertion twice.
    if (std::find(seen.begin(), seen.end(), item_id) != seen.end())
      continue;
    seen.push_back(item_id);
    auto facts = member_facts(db, batch->kind, item_id);
    if (!facts)
      return std::unexpected(facts.error());
    if (!*facts) {
      return std::unexpected(ineligible(
          item_id, "",
          batch->kind == RecordKind::kLabour ? "不是打手劳务结算记录" : "不是推荐佣金记录"));
    }
    MemberFacts& m = **facts;
    // This test has to come before the refusal check, or a record already in this batch would be
    // refused as belonging to another. An empty batch_id never equals an id, so free records go
    // on.
    if (m.batch_id == batch->id)
      continue;  // already a member: skipped, not an error
    // Records of this batch have been skipped above, so a batch id that is still set must belong
    // to a different batch.
    m.facts.in_other_batch = m.batch_id.has_value();
    if (auto refusal = batch_refusal(m.facts))
      return std::unexpected(ineligible(item_id, m.business_no, *refusal));
    joining.push_back(std::move(m));
  }
  auto insert = db.prepare(
      "INSERT INTO settlement_batch_items(item_kind, item_id, batch_id, added_at) "
      "VALUES(?1, ?2, ?3, ?4)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  nlohmann::json added = nlohmann::json::array();
  for (const auto& m : joining) {
    insert->bind(1, kind_code(batch->kind)).bind(2, m.id).bind(3, batch->id).bind(4, now);
    if (auto r = insert->run(); !r)
      return std::unexpected(internal_failure(r.error()));
    // The same statement serves every member, so it is reset before the next round binds new
    // values.
    insert->reset();
    added.push_back(m.business_no);
  }
  // Recorded even when every id was a member already: the operator's request is the event.
  if (auto r = audit(who, tx, *batch, "SETTLEMENT_BATCH_ADD_ITEMS", "加入结算批次", nullptr,
                     {{"added", added}, {"requested", seen.size()}});
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return static_cast<int64_t>(joining.size());
}

// Takes one record out of a draft. The record's own row isn't touched, so a record that is still
// eligible shows up among the candidates again.
ApiResult<void> remove_batch_item(Database& db, const Operator& who,
                                  const std::string& batch_document_id,
                                  const std::string& item_document_id, int64_t) {
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto batch = load_batch(db, batch_document_id);
  if (!batch)
    return std::unexpected(batch.error());
  if (auto r = require_draft(*batch); !r)
    return std::unexpected(r.error());
  auto facts = member_facts(db, batch->kind, item_document_id);
  if (!facts)
    return std::unexpected(facts.error());
  // One 404 covers an unknown record, a record in no batch and a record in another batch. The
  // optional compares unequal to the batch id when it is empty, so the second case needs no test
  // of its own.
  if (!*facts || (*facts)->batch_id != batch->id) {
    return std::unexpected(make_error(404, "SETTLEMENT_BATCH_ITEM_NOT_FOUND",
                                      "该记录不在当前批次中", {{"itemId", item_document_id}}));
  }
  auto remove = db.prepare(
      "DELETE FROM settlement_batch_items WHERE item_kind = ?1 AND item_id = ?2 AND batch_id = ?3");
  if (!remove)
    return std::unexpected(internal_failure(remove.error()));
  if (auto r =
          remove->bind(1, kind_code(batch->kind)).bind(2, (*facts)->id).bind(3, batch->id).run();
      !r)
    return std::unexpected(internal_failure(r.error()));
  // The removed record is logged as the state before, with nothing after. Adding does the reverse.
  if (auto r = audit(who, tx, *batch, "SETTLEMENT_BATCH_REMOVE_ITEM", "移出结算批次",
                     {{"item", (*facts)->business_no}}, nullptr);
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return {};
}

// Checks everything before it writes: draft status, remark, voucher, then each member. After that
// it settles the members, marks the batch CONFIRMED and records the audit entry. All of it commits
// together, so a failure along the way leaves no batch partly paid.
ApiResult<nlohmann::json> confirm_batch(Database& db, const Operator& who,
                                        const ConfirmCommand& cmd, int64_t now) {
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto batch = load_batch(db, cmd.batch_document_id);
  if (!batch)
    return std::unexpected(batch.error());
  // Read inside the write transaction: of two confirmations the second finds it confirmed.
  if (auto r = require_draft(*batch); !r)
    return std::unexpected(r.error());
  // A remark sent with the confirmation replaces the one from creation; otherwise the old one is
  // kept. The merged value is written back below, so leaving the field out doesn't clear the
  // stored remark.
  std::optional<std::string> remark = cmd.remark ? cmd.remark : batch->remark;
  // The test uses the merged remark, so a draft created with one can be confirmed as OTHER without
  // sending it again.
  if (cmd.method == "OTHER" && !remark) {
    FieldErrors errors;
    errors.add({"remark"}, "其他结算方式必须填写备注");
    return std::unexpected(errors.to_error());
  }
  std::optional<int64_t> voucher;
  if (cmd.voucher_file_id) {
    // The subquery returns the number of a batch that already uses this file, or NULL if it is
    // free, so one read answers whether the file exists, what it is for and whether it is taken.
    auto file = db.prepare(
        "SELECT f.id, f.purpose, (SELECT b.batch_no FROM settlement_batches b WHERE "
        "b.voucher_file_id = f.id) FROM stored_files f WHERE f.document_id = ?1");
    if (!file)
      return std::unexpected(internal_failure(file.error()));
    // The purpose is read only if step found a row. A file uploaded for another purpose gets the
    // same field error as a missing one.
    if (!file->bind(1, *cmd.voucher_file_id).step() || file->text_at(1) != "SETTLEMENT_VOUCHER") {
      FieldErrors errors;
      errors.add({"voucherFileId"}, "结算凭证文件不存在，请重新上传");
      return std::unexpected(errors.to_error());
    }
    if (!file->is_null(2)) {
      return std::unexpected(make_error(409, "SETTLEMENT_VOUCHER_IN_USE",
                                        "该凭证已绑定其他结算批次，请重新上传",
                                        {{"batchNo", file->text_at(2)}}));
    }
    voucher = file->int_at(0);
  }
  // The members are counted and checked here, not taken from what the list showed.
  ListQuery members = members_query(*batch);
  // Filled during the walk and used after it, so the status updates don't run while the member
  // query is still reading the same table.
  std::vector<std::pair<std::string, std::string>> member_ids;  // document id, business no
  std::optional<ApiError> refusal;
  bool labour = batch->kind == RecordKind::kLabour;
  // Records added by one request share the same added_at, so item_id settles their order. That
  // order also decides which ineligible record is reported, since the first refusal is kept and
  // later rows are passed over.
  auto walked = members.each(db, "i.added_at, i.item_id", INT64_MAX, [&](const Statement& row) {
    if (refusal)
      return;
    // Column positions of kLabourColumns and kReferralColumns.
    std::string document_id = row.text_at(0), business_no = row.text_at(1);
    // For labour the status, amount and approval flag are columns 11, 10 and 12; for referrals
    // they are 6, 5 and 9. Changing either column list means changing these too. The last flag is
    // false because the query returns members of this batch alone.
    CandidateFacts facts{row.text_at(labour ? 11 : 6), row.int_at(labour ? 10 : 5),
                         row.int_at(labour ? 12 : 9) != 0, false};
    // Being eligible when added isn't enough: since then a record may have been settled another
    // way or an approval may have been opened on it. The same rule therefore runs again before
    // payment.
    if (auto reason = batch_refusal(facts))
      refusal = ineligible(document_id, business_no, *reason);
    member_ids.emplace_back(document_id, business_no);
  });
  if (!walked)
    return std::unexpected(walked.error());
  if (refusal)
    return std::unexpected(*refusal);
  if (member_ids.empty()) {
    return std::unexpected(make_error(409, "SETTLEMENT_BATCH_EMPTY", "批次没有结算记录，不能确认"));
  }
  // The status condition lets the update touch a PENDING record and no other, so a settled one
  // can't be settled twice. Raising version lets code that compares versions notice the change.
  auto settle = db.prepare(
      labour ? "UPDATE service_provider_settlements SET status = 'SETTLED', paid_by = 'BATCH', "
               "settled_at = ?2, version = version + 1 WHERE document_id = ?1 AND status = "
               "'PENDING'"
             : "UPDATE referral_commissions SET status = 'SETTLED', paid_by = 'BATCH', "
               "settled_at = ?2, version = version + 1 WHERE document_id = ?1 AND status = "
               "'PENDING'");
  if (!settle)
    return std::unexpected(internal_failure(settle.error()));
  for (const auto& [document_id, business_no] : member_ids) {
    if (auto r = settle->bind(1, document_id).bind(2, now).run(); !r)
      return std::unexpected(internal_failure(r.error()));
    // Exactly one row must change for each member. Zero would mean the record stopped being
    // PENDING after the check, and returning here, before the commit, abandons the members already
    // updated.
    if (db.changes() != 1)
      return std::unexpected(internal_failure("a checked batch member was not pending"));
    settle->reset();
  }
  // The WHERE clause repeats the draft condition, so the update itself enforces it. The row count
  // below turns a miss into an error.
  auto update = db.prepare(
      "UPDATE settlement_batches SET status = 'CONFIRMED', settlement_method = ?2, "
      "voucher_file_id = ?3, remark = ?4, confirmed_at = ?5, confirmed_by = ?6 WHERE id = ?1 AND "
      "status = 'DRAFT'");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, batch->id).bind(2, cmd.method);
  // Without a voucher the column is bound to NULL, which is what makes the LEFT JOIN in kBatchFrom
  // find no file.
  if (voucher)
    update->bind(3, *voucher);
  else
    update->bind(3, nullptr);
  update->bind(4, remark).bind(5, now).bind(6, who.admin_id);
  if (auto r = update->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  if (db.changes() != 1)
    return std::unexpected(internal_failure("confirming a batch that is no longer a draft"));
  // Read after the updates, so the reply shows the confirmed state and the audit entry can take
  // its total from here. Members of 1500 and 2500 give the string "4000".
  auto json = batch_json(db, batch->id);
  if (!json)
    return std::unexpected(json.error());
  if (auto r =
          audit(who, tx, *batch, "SETTLEMENT_BATCH_CONFIRM", "确认结算批次", {{"status", "DRAFT"}},
                {{"status", "CONFIRMED"},
                 {"settlementMethod", cmd.method},
                 {"recordCount", member_ids.size()},
                 {"totalAmountMinor", (*json)["totalAmountMinor"]}});
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return std::move(*json);
}

namespace {

// Reads all query parameters first and reports their errors together. The optional filters narrow
// the list further when present; without them it covers batches of both types in every status.
ApiResult<ApiReply> list_batches(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kNewest[] = {{"createdAt", "b.created_at", "b.id"}};
  static const std::vector<std::string> kTypes = {"SERVICE_PROVIDER_LABOR", "REFERRAL"};
  static const std::vector<std::string> kStatuses = {"DRAFT", "CONFIRMED", "VOID"};
  auto request = read_list_request(query, kNewest, "createdAt:desc");
  auto type = query.enumeration("batchType", kTypes, Presence::kOptional);
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kBatchColumns, kBatchFrom);
  if (type)
    list.where("b.batch_type = ?", {*type});
  if (status)
    list.where("b.status = ?", {*status});
  // Both time bounds are inclusive: from 1000 to 2000 returns batches created at 1000, at 2000 and
  // in between.
  if (from)
    list.where("b.created_at >= ?", {*from});
  if (to)
    list.where("b.created_at <= ?", {*to});
  auto page = list.run(ctx.db, *request, batch_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

ApiResult<ApiReply> create_route(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  static const std::vector<std::string> kTypes = {"SERVICE_PROVIDER_LABOR", "REFERRAL"};
  auto type = body.enumeration("batchType", kTypes);
  auto remark = body.text("remark", {.required = false, .max_chars = 2000});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // The enumeration admits two values, so anything other than REFERRAL is SERVICE_PROVIDER_LABOR
  // here. Reading type is valid because errors.result() has already returned on a missing or
  // unknown value.
  auto done = create_batch(ctx.db, operator_of(ctx),
                           *type == "REFERRAL" ? RecordKind::kReferral : RecordKind::kLabour,
                           remark, now_millis());
  if (!done)
    return std::unexpected(done.error());
  ApiReply reply = data_reply(std::move(*done));
  reply.status = 201;
  return reply;
}

// Serves two lists for one batch: its members, or the records that could still join it. The batch
// is loaded before the list parameters are read because its kind decides the tables and sort keys,
// so an unknown batch gives a 404 even if the parameters are bad too.
ApiResult<ApiReply> page_of(RequestContext& ctx, bool candidates) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kJoined[] = {{"addedAt", "i.added_at", "i.item_id"}};
  static constexpr SortKey kLabourNewest[] = {{"generatedAt", "s.generated_at", "s.id"}};
  static constexpr SortKey kReferralNewest[] = {{"generatedAt", "c.generated_at", "c.id"}};
  auto batch = load_batch(ctx.db, ctx.route.param("batchId"));
  if (!batch)
    return std::unexpected(batch.error());
  bool labour = batch->kind == RecordKind::kLabour;
  // A span doesn't own its elements. It can point at these arrays because they are static and
  // outlive the call.
  std::span<const SortKey> sorts = !candidates ? std::span<const SortKey>(kJoined)
                                   : labour    ? std::span<const SortKey>(kLabourNewest)
                                               : std::span<const SortKey>(kReferralNewest);
  auto request = read_list_request(query, sorts, candidates ? "generatedAt:asc" : "addedAt:asc");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  if (!candidates) {
    // The row function has to match the columns members_query chose for the same kind, because
    // rows are read by position.
    auto page = members_query(*batch).run(ctx.db, *request, labour ? labour_row : referral_row);
    if (!page)
      return std::unexpected(page.error());
    return list_reply(std::move(*page), *request);
  }
  // The same rule the add command applies (batch_refusal), as SQL over all records.
  ListQuery list(labour ? kLabourColumns : kReferralColumns, labour ? kLabourFrom : kReferralFrom);
  const char* t = labour ? "s" : "c";
  // The alias t, s or c, is put into the SQL text, as a column name can't be a bound parameter. It
  // comes from a fixed pair and not from the request.
  list.where(std::string(t) + ".status = 'PENDING' AND " + t + ".final_amount_minor > 0", {});
  list.where(std::string("NOT EXISTS (SELECT 1 FROM settlement_financial_approvals a WHERE "
                         "a.target_type = '") +
                 (labour ? "SERVICE_PROVIDER_SETTLEMENT" : "REFERRAL_COMMISSION") +
                 "' AND a.target_document_id = " + t +
                 ".document_id AND a.status = "
                 "'PENDING_SECOND')",
             {});
  // Leaves out records in any batch, this one included, so current members aren't offered again.
  // The kind is part of the match: referral 7 being in a batch must not hide labour record 7. A
  // listed record can still be taken before it is added, which is why add_batch_items checks
  // again.
  list.where(std::string("NOT EXISTS (SELECT 1 FROM settlement_batch_items i WHERE i.item_kind "
                         "= ? AND i.item_id = ") +
                 t + ".id)",
             {std::string(kind_code(batch->kind))});
  auto page = list.run(ctx.db, *request, labour ? labour_row : referral_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

ApiResult<ApiReply> add_route(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto ids = body.texts("itemIds", 1000, {.max_chars = 64});
  // An empty list is refused as a field error. The first test skips the check when itemIds itself
  // couldn't be read, as there is then no list to look at.
  if (ids && ids->empty())
    body.refuse("itemIds", "请选择至少一条待结算记录");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto added =
      add_batch_items(ctx.db, operator_of(ctx), ctx.route.param("batchId"), *ids, now_millis());
  if (!added)
    return std::unexpected(added.error());
  // The count covers newly joined records, so it can be lower than the number of ids sent, and is
  // 0 when all were members already.
  return data_reply({{"addedCount", *added}});
}

// Removing the same record a second time gives the 404 from remove_batch_item, not another
// success.
ApiResult<ApiReply> remove_route(RequestContext& ctx) {
  auto done = remove_batch_item(ctx.db, operator_of(ctx), ctx.route.param("batchId"),
                                ctx.route.param("itemId"), now_millis());
  if (!done)
    return std::unexpected(done.error());
  return data_reply({{"removed", true}});
}

ApiResult<ApiReply> confirm_route(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  // confirm_batch compares the method with the literal OTHER to demand a remark, so renaming that
  // value here would switch the rule off.
  static const std::vector<std::string> kMethods = {"OFFLINE_TRANSFER", "CASH", "OTHER"};
  auto method = body.enumeration("settlementMethod", kMethods);
  auto voucher = body.text("voucherFileId", {.required = false, .max_chars = 64});
  auto remark = body.text("remark", {.required = false, .max_chars = 2000});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // The command is filled by position: batch id, method, voucher, remark. The last two are both
  // optional text, so swapping them would still compile.
  auto done = confirm_batch(ctx.db, operator_of(ctx),
                            {ctx.route.param("batchId"), *method, voucher, remark}, now_millis());
  if (!done)
    return std::unexpected(done.error());
  return data_reply(std::move(*done));
}

// Stores the image without tying it to a batch. confirm_batch makes that link later, when it
// receives the file's document id and finds the purpose set here.
ApiResult<ApiReply> upload_voucher(FileStore& files, RequestContext& ctx) {
  auto parts = parse_multipart(ctx.http.header("content-type").value_or(""), ctx.body);
  if (!parts)
    return std::unexpected(parts.error());
  FieldErrors errors;
  const FormPart* purpose = find_part(*parts, "purpose");
  const FormPart* file = find_part(*parts, "file");
  if (purpose == nullptr || purpose->data != "SETTLEMENT_VOUCHER")
    errors.add({"purpose"}, "用途必须是 SETTLEMENT_VOUCHER");
  // A part without a file name is an ordinary form field, so it doesn't count as an upload. The
  // return below also ensures that file and its name can be dereferenced from then on.
  if (file == nullptr || !file->file_name)
    errors.add({"file"}, "请上传文件");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto limit = configuration::live_integer(ctx.db, "FILE_NOTIFICATION", "maxImageSizeBytes");
  if (!limit)
    return std::unexpected(internal_failure("reading the image size limit: " + limit.error()));
  // The setting can lower the limit but not raise it above kVoucherMaxBytes: a setting of twice
  // that constant still gives the constant. A file of exactly max_bytes is accepted.
  int64_t max_bytes = std::min(*limit, kVoucherMaxBytes);
  if (static_cast<int64_t>(file->data.size()) > max_bytes) {
    return std::unexpected(
        make_error(413, "FILE_TOO_LARGE", "文件超过大小上限", {{"maxBytes", max_bytes}}));
  }
  // The bytes decide the type; the declared type and the name do not.
  auto sniffed = sniff_image_type(file->data);
  if (!sniffed) {
    return std::unexpected(
        make_error(415, "FILE_TYPE_NOT_ALLOWED", "结算凭证只支持 JPEG/PNG/WebP 图片"));
  }
  // Opened after the checks, so refused uploads never start a transaction. The stored file's
  // database record and its audit entry are then committed together.
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto stored = files.put(ctx.db, file->data, *file->file_name, *sniffed, "SETTLEMENT_VOUCHER",
                          ctx.actor->user_id, kVoucherTypes);
  if (!stored)
    return std::unexpected(stored.error());
  // Filled in by hand because the audit helper describes a batch, and here the target is the file
  // itself.
  AuditEntry entry;
  entry.module = "SETTLEMENT";
  entry.action = "SETTLEMENT_VOUCHER_UPLOAD";
  entry.action_label = "上传结算凭证";
  entry.target = {"BUSINESS_FILE", stored->file_name, "", stored->document_id};
  entry.after = file_json(*stored);
  if (auto r =
          record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.status = 201;
  reply.data = file_json(*stored);
  return reply;
}

}  // namespace

void register_batch_routes(RouteRegistry& routes, ModuleServices& services) {
  // The upload handler below keeps a reference to this FileStore, not a copy, so the store has to
  // live as long as the registered routes.
  FileStore& files = services.files;
  routes.add("admin_get_admin_esports_v1_settlement_batches", {list_batches});
  routes.add("admin_post_admin_esports_v1_settlement_batches", {create_route});
  // The members and candidates routes share page_of and differ only in the flag: false lists
  // members, true lists candidates.
  routes.add("admin_get_admin_esports_v1_settlement_batches_batchId_items",
             {[](RequestContext& ctx) { return page_of(ctx, false); }});
  routes.add("admin_get_admin_esports_v1_settlement_batches_batchId_candidates",
             {[](RequestContext& ctx) { return page_of(ctx, true); }});
  routes.add("admin_post_admin_esports_v1_settlement_batches_batchId_items", {add_route});
  routes.add("admin_delete_admin_esports_v1_settlement_batches_batchId_items_itemId",
             {remove_route});
  routes.add("admin_post_admin_esports_v1_settlement_batches_batchId_confirm", {confirm_route});
  routes.add("admin_post_admin_esports_v1_files_images",
             {[&files](RequestContext& ctx) { return upload_voucher(files, ctx); }});
}

}  // namespace quvo::server::money
