// The settlement part of the demo world: the completed orders settled by the same function as
// at run time, then records moved into every status through the real commands, adjustments of
// both signs, second approvals in every state (one without its record), and batches.
#include <array>

#include "money/ledger.h"
#include "money/settlements.h"
#include "orders/demo_media.h"
#include "schema.h"

namespace quvo::server::money {
namespace {

// Fills the demo world by running the settlement commands at chosen past times and using direct
// SQL for states it sets without a command. Control enters at seed_settlement_demo, which
// kSettlementsModule hands to the server, and the first error ends the run. The steps depend on
// their order: settlements are generated, spread over the states, adjusted, and only then gathered
// into batches, since a waiting approval keeps a record out of a batch. Choices rest on positions
// in id order and on remainders, so the same data gives the same spread. A ledger check closes the
// run.
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 24 * kHour;
// Far enough ahead that a demo freeze stays in the future for years.
constexpr int64_t kFutureRelease = DemoWorld::kBaseMs + 1'200 * kDay;

// Looks up the internal id by e-mail. A missing account is an error that names the address,
// because later steps need both administrators.
std::expected<int64_t, std::string> admin_id(Database& db, const char* email) {
  auto find = db.prepare("SELECT id FROM admin_users WHERE email = ?1");
  if (!find)
    return std::unexpected(find.error());
  if (!find->bind(1, email).step())
    return std::unexpected(std::string("demo administrator ") + email + " is missing");
  return find->int_at(0);
}

std::string failure(const ApiError& error) {
  return error.code + ": " + error.message;
}

// Runs one statement with one or two integers. The second is bound only if the text mentions ?2,
// as SQLite rejects a bind to a parameter the statement does not have.
DemoStep exec(Database& db, const std::string& sql, int64_t a, int64_t b = 0) {
  auto stmt = db.prepare(sql);
  if (!stmt)
    return std::unexpected(stmt.error());
  stmt->bind(1, a);
  if (sql.find("?2") != std::string::npos)
    stmt->bind(2, b);
  return stmt->run();
}

// A copy of the record as it was when read. Later commands do not update it, so status and
// final_amount have to be read again after a change.
struct Labour {
  int64_t id;
  std::string document_id;
  std::string settlement_no;
  std::string provider_document_id;
  int64_t final_amount;
  std::string status;
  int64_t generated_at;
};

// Reads the records in id order, which the counting in the seed relies on to pick the same ones
// each time.
std::expected<std::vector<Labour>, std::string> labour_records(Database& db) {
  auto rows = db.prepare(
      "SELECT s.id, s.document_id, s.settlement_no, sp.document_id, s.final_amount_minor, "
      "s.status, s.generated_at FROM service_provider_settlements s JOIN service_providers sp ON "
      "sp.id = s.provider_id ORDER BY s.id");
  if (!rows)
    return std::unexpected(rows.error());
  std::vector<Labour> out;
  while (rows->step()) {
    out.push_back({rows->int_at(0), rows->text_at(1), rows->text_at(2), rows->text_at(3),
                   rows->int_at(4), rows->text_at(5), rows->int_at(6)});
  }
  // step() returns false at the end of the rows and also on failure, so the error text tells a
  // short list from a complete one.
  if (!rows->error().empty())
    return std::unexpected(rows->error());
  return out;
}

// A settled wallet payment taken back: the released amount leaves the available balance.
DemoStep reverse_wallet_payment(Database& db, const Labour& record, int64_t at) {
  if (auto r = exec(db,
                    "UPDATE service_provider_settlements SET status = 'REVERSED', version = "
                    "version + 1 WHERE id = ?1",
                    record.id);
      !r)
    return r;
  // A zero settlement has nothing to take back, so it changes status without a ledger entry.
  if (record.final_amount == 0)
    return {};
  auto wallet = provider_wallet(db, record.provider_document_id, at);
  if (!wallet)
    return std::unexpected(failure(wallet.error()));
  // The amount goes in negated: a payment of 52000 is booked as -52000. The settlement number ties
  // the entry to the record it reverses.
  auto posted =
      post(db, {*wallet, "COMMISSION_REVERSAL", "售后退款，冲回已结算劳务", -record.final_amount, 0,
                "SERVICE_PROVIDER_SETTLEMENT", record.settlement_no, at});
  if (!posted)
    return std::unexpected(failure(posted.error()));
  return {};
}

}  // namespace

// Needs the completed orders and the referral commissions to exist already. Two administrators are
// looked up because a large adjustment must be decided by someone other than the one who made it.
DemoStep seed_settlement_demo(Database& db, DemoWorld& world) {
  auto finance_id = admin_id(db, "finance@quvo.local");
  auto approver_id = admin_id(db, "approver@quvo.local");
  if (!finance_id || !approver_id)
    return std::unexpected(!finance_id ? finance_id.error() : approver_id.error());
  // Builds the operator for a command and sets the audit time to the demo moment, so the audit
  // trail agrees with the times passed to the commands.
  auto as = [&](int64_t id, int64_t at) {
    AuditContext audit = audit_context_for(db, id, "");
    audit.at_ms = at;
    return Operator{id, audit};
  };
  // 1. Every completed order with a plan is settled; one in four without a hold, for batches.
  auto orders = db.prepare(
      "SELECT o.id, o.created_at FROM orders o WHERE o.status IN ('COMPLETED', "
      "'AFTER_SALE_PROCESSING') AND EXISTS (SELECT 1 FROM order_participants p WHERE p.order_id "
      "= o.id AND p.rate_bps IS NOT NULL) ORDER BY o.id");
  if (!orders)
    return std::unexpected(orders.error());
  // The orders are collected first and the statement reset, so no read is open on the tables while
  // the settlements are written.
  std::vector<std::pair<int64_t, int64_t>> completed;
  while (orders->step())
    completed.emplace_back(orders->int_at(0), orders->int_at(1));
  orders->reset();
  for (size_t i = 0; i < completed.size(); ++i) {
    auto [order_id, created] = completed[i];
    // Settlement follows the order by some hours but is capped at the demo's base time, so a
    // recent order is not settled in the demo's future.
    int64_t at = std::min(created + (2 + world.random.below(70)) * kHour, DemoWorld::kBaseMs);
    // Positions 3, 7, 11 and so on are made without a hold and start as PENDING; the others start
    // as FROZEN.
    auto made = generate_order_settlements(db, order_id, at, i % 4 != 3);
    if (!made)
      return std::unexpected(failure(made.error()));
  }
  // 2. The payable first-order commissions that the referral demo made before this part.
  auto made_commissions = db.prepare(
      "SELECT document_id FROM referral_commissions WHERE status = 'PENDING' AND "
      "final_amount_minor > 0 ORDER BY id");
  if (!made_commissions)
    return std::unexpected(made_commissions.error());
  // The position in this list, which follows id order, later decides each commission's state and
  // whether it may join a batch.
  std::vector<std::string> commissions;
  while (made_commissions->step())
    commissions.push_back(made_commissions->text_at(0));
  made_commissions->reset();
  // 3. Labour records into every state.
  auto records = labour_records(db);
  if (!records)
    return std::unexpected(records.error());
  // These pointers lead into `records`, which must stay unchanged until the batches are filled.
  std::vector<const Labour*> pending;
  // Separate counters make the pattern repeat within each status, however the two are mixed in the
  // list.
  int frozen_seen = 0, pending_seen = 0;
  for (const auto& record : *records) {
    if (record.status == "PENDING") {
      // The fifth, tenth and fifteenth pending records are cancelled. The rest become batch
      // candidates if they have an amount to pay.
      if (pending_seen++ % 5 == 4) {
        if (auto r = exec(db,
                          "UPDATE service_provider_settlements SET status = 'CANCELLED' WHERE "
                          "id = ?1",
                          record.id);
            !r)
          return r;
      } else if (record.final_amount > 0) {
        pending.push_back(&record);
      }
      continue;
    }
    // The release is dated seven days after the settlement was generated, and the reversal in slot
    // 1 two days after that.
    int64_t released = record.generated_at + 7 * kDay;
    // The increment happens here, so frozen_seen is already one ahead of the current record in the
    // code below.
    const int slot = frozen_seen++ % 6;
    switch (slot) {
      case 0:
      case 1: {
        // Slots 0 and 1 are released early by the real command: false means release rather than
        // extend, and no date goes with it. The expected version is 1, which holds only while
        // nothing has touched the record since it was generated.
        auto settled =
            change_freeze(db, as(*finance_id, released),
                          {record.document_id, false, std::nullopt, 1, "争议已核实完毕"}, released);
        if (!settled)
          return std::unexpected(failure(settled.error()));
        // Slot 1 shares the release with slot 0 and then has the payment taken back, so it must
        // come after the wallet was credited.
        if (slot == 1) {
          if (auto r = reverse_wallet_payment(db, record, released + 2 * kDay); !r)
            return r;
        }
        break;
      }
      case 2:
        break;  // overdue: the release job settles it at the first list
      case 3:
      case 5:
        // The dates are spread over a month. The first record in slot 3 has frozen_seen at 4 and
        // is held until 1,196 days after the base time; the first in slot 5 has 6 and gets 1,194.
        // The largest reduction is 29 days, which keeps them far in the future.
        if (auto r = exec(db,
                          "UPDATE service_provider_settlements SET manual_freeze_until = ?2 "
                          "WHERE id = ?1",
                          record.id, kFutureRelease - (frozen_seen % 30) * kDay);
            !r)
          return r;
        break;
      case 4:
        // Held without a release time, until an operator decides.
        if (auto r = exec(db,
                          "UPDATE service_provider_settlements SET automatic_freeze_until = NULL "
                          "WHERE id = ?1",
                          record.id);
            !r)
          return r;
        break;
    }
  }
  // 4. Adjustments: small ones of both signs applied at once, large ones to second approval.
  auto reread = labour_records(db);
  if (!reread)
    return std::unexpected(reread.error());
  std::vector<const Labour*> adjustable;
  // Step 3 changed many statuses, so the choice is made from the fresh copy. The floor of 1000
  // leaves room for the largest deduction in the table: 1000 less 500 is still 500.
  for (const auto& record : *reread) {
    if ((record.status == "FROZEN" || record.status == "PENDING") && record.final_amount >= 1'000)
      adjustable.push_back(&record);
  }
  // This clock starts five days before the base time and advances by an hour per adjustment and
  // per decision, so the audit entries fall in a plausible order.
  int64_t at = DemoWorld::kBaseMs - 5 * kDay;
  size_t next = 0;
  // Takes the next adjustable record and runs the real command on it. It must not be called with
  // an empty list, as the remainder would divide by zero; the size check before the loop sees to
  // that.
  auto adjust_next = [&](int64_t delta, int64_t by,
                         const char* reason) -> ApiResult<nlohmann::json> {
    const Labour& record = *adjustable[next++ % adjustable.size()];
    auto current = db.prepare(
        "SELECT final_amount_minor FROM service_provider_settlements "
        "WHERE id = ?1");
    if (!current || !current->bind(1, record.id).step())
      return std::unexpected(internal_failure("rereading a demo settlement"));
    // The command is told the amount the operator starts from, so it is read from the table
    // instead of the copy. The statement is reset before the command writes.
    int64_t before = current->int_at(0);
    current->reset();
    at += kHour;
    return adjust(
        db, as(by, at),
        {RecordKind::kLabour, record.document_id, before, delta, "MANUAL_CORRECTION", reason}, at);
  };
  // by_finance picks who makes the adjustment; the other administrator then takes the decision.
  struct Planned {
    int64_t delta;
    bool by_finance;
    const char* decision;  // nullptr: left pending; "" : applied at once
    const char* reason;
  };
  // Deltas of a few hundred are applied at once and those from 110000 up wait for a second
  // approval. An entry's decision has to match its size, because a decision needs an approval to
  // act on.
  static constexpr std::array<Planned, 9> kPlans = {{
      {800, true, "", "补发协作加时费用"},
      {-500, true, "", "扣除超时违约金"},
      {300, false, "", "活动补贴"},
      {-250, false, "", "重复计费更正"},
      {150'000, true, nullptr, "大额赛事奖励补发"},
      {120'000, false, nullptr, "团队冠军奖励"},
      {110'000, true, nullptr, "补发季度返利"},
      {130'000, true, "APPROVE", "赛事奖金补发"},
      {140'000, false, "REJECT", "重复申请的奖励"},
  }};
  // Either the whole table is played or none of it. With at least nine records to choose from,
  // each plan gets its own, so no adjustment meets a record that is still waiting on an earlier
  // one.
  if (adjustable.size() >= kPlans.size()) {
    for (const auto& plan : kPlans) {
      int64_t first = plan.by_finance ? *finance_id : *approver_id;
      auto done = adjust_next(plan.delta, first, plan.reason);
      if (!done)
        return std::unexpected(failure(done.error()));
      // For an adjustment applied at once this is null, so the documentId may be read only after
      // the check below has skipped those entries.
      const nlohmann::json& approval = (*done)["financialApproval"];
      if (plan.decision == nullptr || std::string_view(plan.decision).empty())
        continue;
      at += kHour;
      int64_t second = plan.by_finance ? *approver_id : *finance_id;
      // A new approval is at version 1, and nothing else touches it before this decision. In the
      // eighth plan finance asks for 130000 and the approver agrees an hour later.
      auto decided =
          decide_approval(db, as(second, at),
                          {approval["documentId"].get<std::string>(),
                           std::string_view(plan.decision) == "APPROVE", 1,
                           std::string_view(plan.decision) == "APPROVE" ? "金额与赛事结果核对一致"
                                                                        : "与已发放奖励重复"},
                          at);
      if (!decided)
        return std::unexpected(failure(decided.error()));
    }
  }
  // An approval whose record was later removed: it shows without a target.
  auto orphan = db.prepare(
      "INSERT INTO settlement_financial_approvals(document_id, approval_no, target_type, "
      "target_document_id, status, before_amount_minor, delta_amount_minor, after_amount_minor, "
      "reason_code, reason, first_approved_by, first_approved_at) VALUES(?1, 'FA199999', "
      "'SERVICE_PROVIDER_SETTLEMENT', ?2, 'PENDING_SECOND', 52000, 100000, 152000, "
      "'MANUAL_CORRECTION', '历史迁移遗留的调账申请', ?3, ?4)");
  if (!orphan)
    return std::unexpected(orphan.error());
  // The two calls give two different ids: one for the approval itself and one for a target that no
  // record carries.
  orphan->bind(1, world.document_id()).bind(2, world.document_id()).bind(3, *approver_id);
  if (auto r = orphan->bind(4, DemoWorld::kBaseMs - 40 * kDay).run(); !r)
    return r;
  // 5. Referral commissions into every state; one large adjustment waits for approval.
  for (size_t i = 0; i < commissions.size(); ++i) {
    // Positions 1, 8, 15 become FROZEN and 2, 9, 16 CANCELLED. The others remain PENDING,
    // including position 0, which the adjustment below uses.
    const char* status = i % 7 == 1 ? "FROZEN" : i % 7 == 2 ? "CANCELLED" : nullptr;
    if (status == nullptr)
      continue;
    // A frozen one waits past the demo's clock, so the release of due commissions keeps it.
    auto update = db.prepare(
        "UPDATE referral_commissions SET status = ?2, freeze_until = CASE ?2 WHEN 'FROZEN' THEN "
        "?3 ELSE freeze_until END WHERE document_id = ?1");
    if (!update)
      return std::unexpected(update.error());
    // The date is bound for a cancelled commission too, but the CASE then keeps the old
    // freeze_until.
    if (auto r = update->bind(1, commissions[i]).bind(2, status).bind(3, kFutureRelease).run(); !r)
      return r;
  }
  if (!commissions.empty()) {
    auto current =
        db.prepare("SELECT final_amount_minor FROM referral_commissions WHERE document_id = ?1");
    if (!current || !current->bind(1, commissions[0]).step())
      return std::unexpected("rereading a demo commission");
    int64_t before = current->int_at(0);
    current->reset();
    // The waiting approval makes this commission unfit for a batch, which is why the selection
    // further down leaves out remainder 0.
    auto done = adjust(db, as(*finance_id, at + kHour),
                       {RecordKind::kReferral, commissions[0], before, 100'000, "MANUAL_CORRECTION",
                        "推荐活动加码奖励"},
                       at + kHour);
    if (!done)
      return std::unexpected(failure(done.error()));
  }
  // 6. Batches in every state: drafts with and without records, confirmed ones of both types
  //    (which settle their records offline), and a voided one.
  auto batch = [&](RecordKind kind, const char* remark, int64_t when) {
    return create_batch(db, as(*finance_id, when), kind,
                        remark ? std::optional<std::string>(remark) : std::nullopt, when);
  };
  // Three days before the base time is later than the adjustments, which began at five days and
  // ran for some hours.
  int64_t when = DemoWorld::kBaseMs - 3 * kDay;
  std::vector<std::string> labour_ids, referral_ids;
  // `pending` was filled before the adjustments, so status, amount and waiting approvals are
  // checked again here. One unfit id would make add_batch_items refuse the whole list.
  for (const Labour* record : pending) {
    auto facts = db.prepare(
        "SELECT status, final_amount_minor, EXISTS (SELECT 1 FROM settlement_financial_approvals "
        "a WHERE a.target_document_id = ?1 AND a.status = 'PENDING_SECOND') FROM "
        "service_provider_settlements WHERE document_id = ?1");
    if (facts && facts->bind(1, record->document_id).step() && facts->text_at(0) == "PENDING" &&
        facts->int_at(1) > 0 && facts->int_at(2) == 0)
      labour_ids.push_back(record->document_id);
  }
  // Remainders 3 to 6 are the commissions left untouched above: 0 may carry the waiting
  // adjustment, 1 is frozen and 2 is cancelled.
  for (size_t i = 0; i < commissions.size(); ++i) {
    if (i % 7 > 2)
      referral_ids.push_back(commissions[i]);
  }
  struct BatchPlan {
    RecordKind kind;
    const char* remark;
    size_t members;
    const char* method;  // nullptr: stays a draft
  };
  // The loop treats some entries by position: 0 gets a slip, 1 and 3 a changed source, and 4 is
  // voided. Moving an entry means changing those indexes as well.
  static constexpr std::array<BatchPlan, 5> kBatches = {{
      {RecordKind::kLabour, "十二月上旬线下结算", 4, "OFFLINE_TRANSFER"},
      {RecordKind::kReferral, nullptr, 2, "CASH"},
      {RecordKind::kLabour, "待财务核对的草稿", 3, nullptr},
      {RecordKind::kReferral, nullptr, 0, nullptr},
      {RecordKind::kLabour, "已作废的批次", 0, nullptr},
  }};
  // The counters run on across batches of one kind, so a record joins one batch at most. The first
  // labour batch takes four ids and the third entry continues with the fifth.
  size_t used_labour = 0, used_referral = 0;
  for (size_t i = 0; i < kBatches.size(); ++i) {
    const BatchPlan& plan = kBatches[i];
    when += kHour;
    auto made = batch(plan.kind, plan.remark, when);
    if (!made)
      return std::unexpected(failure(made.error()));
    std::string id = (*made)["documentId"].get<std::string>();
    std::vector<std::string> members;
    auto& pool = plan.kind == RecordKind::kLabour ? labour_ids : referral_ids;
    size_t& used = plan.kind == RecordKind::kLabour ? used_labour : used_referral;
    // A short pool gives a smaller batch or an empty one instead of an error.
    for (size_t m = 0; m < plan.members && used < pool.size(); ++m)
      members.push_back(pool[used++]);
    if (!members.empty()) {
      auto added = add_batch_items(db, as(*finance_id, when), id, members, when);
      if (!added)
        return std::unexpected(failure(added.error()));
    }
    // A batch that found no members stays a draft even if a method is planned for it.
    if (plan.method != nullptr && !members.empty()) {
      // The offline transfer keeps its bank slip, so the check dialog has one to open.
      std::optional<std::string> voucher;
      // Without a data directory there is nowhere to store the image, and the batch is confirmed
      // without a voucher.
      if (i == 0 && !world.data_dir.empty()) {
        auto files = FileStore::open(world.data_dir);
        if (!files)
          return std::unexpected(files.error());
        auto slip = orders::demo_png(480, 320, {232, 240, 250}, {120, 150, 210}, 7);
        auto stored = files->put(db, slip, "线下转账回单.png", "image/png", "SETTLEMENT_VOUCHER",
                                 *finance_id, kVoucherTypes);
        if (!stored)
          return std::unexpected(failure(stored.error()));
        voucher = stored->document_id;
      }
      auto confirmed = confirm_batch(db, as(*finance_id, when + kHour),
                                     {id, plan.method, voucher, std::nullopt}, when + kHour);
      if (!confirmed)
        return std::unexpected(failure(confirmed.error()));
    }
    // The voided batch has no members, so setting its status by SQL leaves no record attached to
    // it.
    if (i == 4) {
      auto voided =
          db.prepare("UPDATE settlement_batches SET status = 'VOID' WHERE document_id = ?1");
      if (!voided || !voided->bind(1, id).run())
        return std::unexpected("voiding a demo batch");
    }
    if (i == 1 || i == 3) {
      // Batches made by the system carry its source; one of them none, shown as 系统自建.
      auto source = db.prepare("UPDATE settlement_batches SET source = ?2 WHERE document_id = ?1");
      if (!source)
        return std::unexpected(source.error());
      auto r = source->bind(1, id)
                   .bind(2, i == 1 ? std::optional<std::string>("SCHEDULED")
                                   : std::optional<std::string>())
                   .run();
      if (!r)
        return r;
    }
  }
  // A referral commission paid by its batch and then taken back.
  if (auto r = db.exec(
          "UPDATE referral_commissions SET status = 'REVERSED' WHERE id = (SELECT MIN(id) FROM "
          "referral_commissions WHERE status = 'SETTLED')");
      !r)
    return r;
  // This comes after the last write so that it covers every posting made above. A non-empty text
  // describes the imbalance and fails the seed, which brings a faulty demo to light at once.
  auto breaches = ledger_breaches(db);
  if (!breaches)
    return std::unexpected(breaches.error());
  if (!breaches->empty())
    return std::unexpected("the settlement demo unbalanced the books:\n" + *breaches);
  return {};
}

namespace {

std::expected<void, std::string> create_schema(Database& db) {
  return create_settlement_schema(db);
}

// A module has one slot for its routes, so the two groups are joined here.
void register_routes(RouteRegistry& routes, ModuleServices& services) {
  register_settlement_routes(routes, services);
  register_batch_routes(routes, services);
}

}  // namespace

// A const at namespace scope would be private to its source file; the extern declaration in the
// header is what makes this one visible to others.
const DomainModule kSettlementsModule{.name = "settlements",
                                      .create_schema = create_schema,
                                      .register_routes = register_routes,
                                      .seed_demo = seed_settlement_demo};

}  // namespace quvo::server::money
