// After-sale refunds taken back from the providers' labour settlements. Every wallet change
// goes through the ledger's posting function, in the caller's transaction.
#include <algorithm>

#include "money/ledger.h"
#include "money/settlements.h"

namespace quvo::server::money {
namespace {

// One settlement row that can still give money back. reverse_for_refund fills it by position, so
// the field order must match the column order of its SELECT.
struct Reversible {
  int64_t id = 0;
  std::string document_id;
  std::string settlement_no;
  std::string provider_document_id;
  std::string status;
  int64_t amount = 0;
};

}  // namespace

// The pool total counts every live settlement of the order, while the second figure per provider
// counts just what can be taken back. With 3000 PENDING and 2000 SETTLED outside the wallet, the
// pool is 5000 and the reversible part 3000. A provider with nothing reversible is still listed,
// with 0.
ApiResult<OrderSettlementPool> order_settlement_pool(Database& db, int64_t order_id) {
  auto rows = db.prepare(
      "SELECT sp.provider_no, SUM(s.final_amount_minor), SUM(CASE WHEN s.status IN ('PENDING', "
      "'FROZEN') OR (s.status = 'SETTLED' AND s.paid_by = 'WALLET') THEN s.final_amount_minor "
      "ELSE 0 END) FROM service_provider_settlements s JOIN service_providers sp ON sp.id = "
      "s.provider_id WHERE s.order_id = ?1 AND s.status IN ('PENDING', 'FROZEN', 'SETTLED') "
      "GROUP BY sp.provider_no ORDER BY sp.provider_no");
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  rows->bind(1, order_id);
  OrderSettlementPool pool;
  while (rows->step()) {
    pool.pool_minor += rows->int_at(1);
    pool.reversible.emplace_back(rows->text_at(0), rows->int_at(2));
  }
  // step() returns false on an error as well as at the end, so without this check a broken read
  // would pass for a smaller pool.
  if (!rows->error().empty())
    return std::unexpected(internal_failure(rows->error()));
  return pool;
}

// Takes the amount from the provider's records in id order until it is covered. An error partway
// leaves earlier records already changed inside the caller's transaction, so the caller must roll
// back on any failure.
ApiResult<void> reverse_for_refund(Database& db, const Operator& who, int64_t order_id,
                                   const std::string& provider_no, int64_t amount,
                                   const std::string& reference, int64_t now) {
  if (!db.in_transaction())
    return std::unexpected(internal_failure("a refund reversal outside a transaction"));
  if (amount <= 0)
    return {};
  // The status test mirrors the reversible sum in order_settlement_pool. Change both together, or
  // the pool will promise amounts that this query can't find.
  auto rows = db.prepare(
      "SELECT s.id, s.document_id, s.settlement_no, sp.document_id, s.status, "
      "s.final_amount_minor FROM service_provider_settlements s JOIN service_providers sp ON "
      "sp.id = s.provider_id WHERE s.order_id = ?1 AND sp.provider_no = ?2 AND "
      "s.final_amount_minor > 0 AND (s.status IN ('PENDING', 'FROZEN') OR (s.status = "
      "'SETTLED' AND s.paid_by = 'WALLET')) ORDER BY s.id");
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  rows->bind(1, order_id).bind(2, provider_no);
  std::vector<Reversible> records;
  int64_t available = 0;
  while (rows->step()) {
    records.push_back({rows->int_at(0), rows->text_at(1), rows->text_at(2), rows->text_at(3),
                       rows->text_at(4), rows->int_at(5)});
    available += records.back().amount;
  }
  if (!rows->error().empty())
    return std::unexpected(internal_failure(rows->error()));
  // Ends the read before the loop below writes to the same table.
  rows->reset();
  // Checked before the first write, so a shortfall changes no record and moves no money.
  if (available < amount) {
    return std::unexpected(make_error(409, "AFTER_SALE_REVERSAL_EXCEEDS_SETTLEMENT",
                                      "打手可冲正的结算金额不足，请驳回后重新预演退款方案",
                                      {{"serviceProviderNo", provider_no},
                                       {"reversibleAmountMinor", std::to_string(available)},
                                       {"reversalAmountMinor", std::to_string(amount)}}));
  }
  // With records of 3000 and 5000 and a refund of 4000, the first gives 3000 and is emptied, the
  // second gives 1000 and keeps 4000, and the loop ends with nothing left.
  int64_t left = amount;
  for (const auto& record : records) {
    if (left == 0)
      break;
    const int64_t take = std::min(left, record.amount);
    left -= take;
    const bool emptied = take == record.amount;
    const bool paid = record.status == "SETTLED";
    // A partly used record keeps its status and stays open to another reversal. An emptied one
    // ends as REVERSED if it had been paid out, otherwise as CANCELLED.
    std::string status = !emptied ? record.status : paid ? "REVERSED" : "CANCELLED";
    // Both amounts drop by the same take, so the gap between final and adjustment amount stays as
    // it was. The version bump lets a holder of the older version notice the change.
    auto update = db.prepare(
        "UPDATE service_provider_settlements SET adjustment_amount_minor = "
        "adjustment_amount_minor - ?2, final_amount_minor = final_amount_minor - ?2, status = "
        "?3, version = version + 1 WHERE id = ?1");
    if (!update)
      return std::unexpected(internal_failure(update.error()));
    if (auto r = update->bind(1, record.id).bind(2, take).bind(3, status).run(); !r)
      return std::unexpected(internal_failure(r.error()));
    // A PENDING record gets no posting, only the row update. For the others one of the two posted
    // amounts is always zero: a paid record puts -take in the first, a frozen one in the second.
    if (record.status == "FROZEN" || paid) {
      auto wallet = provider_wallet(db, record.provider_document_id, now);
      if (!wallet)
        return std::unexpected(wallet.error());
      const std::string description = "售后退款冲正：" + reference;
      Posting posting{*wallet,
                      paid ? "COMMISSION_REVERSAL" : "COMMISSION_CREDIT",
                      description,
                      paid ? -take : 0,
                      paid ? 0 : -take,
                      "SERVICE_PROVIDER_SETTLEMENT",
                      record.settlement_no,
                      now};
      if (auto posted = post(db, posting); !posted)
        return std::unexpected(posted.error());
    }
    // Written per record, so a refund spread over two settlements leaves two entries, each with
    // its own status and amount before and after.
    AuditEntry entry{
        .module = "SETTLEMENT",
        .action = "SETTLEMENT_AFTER_SALE_REVERSAL",
        .action_label = "售后退款冲正结算",
        .target = {.type = "SERVICE_PROVIDER_SETTLEMENT",
                   .label = "打手劳务结算",
                   .business_no = record.settlement_no,
                   .document_id = record.document_id},
        .reason = reference,
        .before = {{"status", record.status}, {"finalAmountMinor", std::to_string(record.amount)}},
        .after = {{"status", status},
                  {"finalAmountMinor", std::to_string(record.amount - take)},
                  {"reversalAmountMinor", std::to_string(take)}}};
    // Opened while the caller's transaction is already running, because record_audit wants a
    // Transaction object and this function is only given the database.
    Transaction step(db);
    if (auto r = record_audit(who.audit, step, entry); !r)
      return std::unexpected(r.error());
    if (auto r = step.commit(); !r)
      return std::unexpected(internal_failure(r.error()));
  }
  return {};
}

}  // namespace quvo::server::money
