// The money part of the demo world. Balances are never written directly: every wallet starts
// at zero and reaches its balance through the posting function, so the ledger sums to it.
#include <array>

#include "demo_world.h"
#include "money/fund_transfers.h"
#include "money/ledger.h"
#include "money/money.h"
#include "schema.h"

namespace quvo::server::money {
namespace {

// Fills the money tables of the demo world, giving each wallet a history that explains its
// balance. seed_demo runs the steps in order and stops at the first error. Provider wallets come
// before transfers, which pick them by position, while payment orders are rows of their own and
// post nothing to the ledger. The steps share the random source in DemoWorld, so adding or moving
// a draw changes the data made after it. Refused postings are turned into the plain text that a
// seeding step reports.
DemoStep failed(const ApiError& error) {
  return std::unexpected(error.code + ": " + error.message);
}

std::expected<int64_t, std::string> open_wallet(Database& db, DemoWorld& world,
                                                std::string_view holder_type,
                                                const std::string& holder_id,
                                                const std::string& account_no, int64_t at) {
  auto insert = db.prepare(
      "INSERT INTO wallet_accounts(document_id, account_no, holder_type, holder_document_id, "
      "available_minor, frozen_minor, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, '0', '0', "
      "?5, ?5)");
  if (!insert)
    return std::unexpected(insert.error());
  insert->bind(1, world.document_id()).bind(2, account_no).bind(3, holder_type);
  insert->bind(4, holder_id).bind(5, at);
  if (auto r = insert->run(); !r)
    return std::unexpected(r.error());
  // Must be read straight after the insert, since another insert on this connection would replace
  // it. The postings name the wallet by this id.
  return db.last_insert_id();
}

// One ledger posting as signed changes in cents. A hold of 500 is -500 available and +500 frozen,
// which leaves the total alone; paying from that hold is 0 and -500.
struct Step {
  const char* type;
  int64_t available;
  int64_t frozen;
  const char* business_type;
  const char* description;
};

// Posts the steps in order under one business number and stops at the first refusal, leaving the
// earlier ones posted for the caller's transaction to keep or drop. The time is passed by
// reference, so a second call for the same wallet carries on where the first one ended.
DemoStep post_all(Database& db, int64_t wallet, std::span<const Step> steps,
                  const std::string& business_no, int64_t& at) {
  for (const auto& step : steps) {
    // Moves on three hours before each posting, so the entries of a wallet carry increasing times:
    // a start at 0 gives 3 h, 6 h and 9 h.
    at += 3 * 3'600'000;
    auto posted = post(db, {wallet, step.type, step.description, step.available, step.frozen,
                            step.business_type, business_no, at});
    if (!posted)
      return failed(posted.error());
  }
  return {};
}

DemoStep seed_owner_wallets(Database& db, DemoWorld& world) {
  auto owners = db.prepare("SELECT document_id, owner_no FROM owners ORDER BY id");
  if (!owners)
    return std::unexpected(owners.error());
  // The owners are read to the end before any wallet is written, so no insert runs while the query
  // is still being stepped.
  std::vector<std::pair<std::string, std::string>> holders;
  int index = 0;
  while (owners->step()) {
    // Every third owner has no wallet yet.
    if (index++ % 3 != 2)
      holders.emplace_back(owners->text_at(0), owners->text_at(1));
  }
  int n = 0;
  for (const auto& [document_id, owner_no] : holders) {
    // The LL matters: 40 days are 3,456,000,000 milliseconds, more than a 32-bit int holds.
    int64_t at = world.days_ago(300) - 40LL * 86'400'000;
    // Appended rather than "W" + ...: GCC 12 at -O2 warns of a restrict overlap that isn't there.
    std::string wallet_no = "W";
    // Drops the first character of the owner number and keeps the rest, so O123 would become W123.
    wallet_no.append(owner_no, 1);
    auto wallet = open_wallet(db, world, "OWNER", document_id, wallet_no, at);
    if (!wallet)
      return std::unexpected(wallet.error());
    int64_t recharge = (50 + world.random.below(4'950)) * 100;
    // Half the recharge plus at most another quarter, so the hold below fits the available
    // balance: a recharge of 10,000 allows an order of 5,000 to 7,500. The + 1 makes the full
    // quarter reachable and keeps the bound above zero.
    int64_t order = recharge / 2 + world.random.below(static_cast<int>(recharge / 4) + 1);
    std::string payment_no = numbered("PAY", 500'000 + n);
    // Order numbers repeat after 200 wallets, while payment numbers go on rising.
    std::string order_no = numbered("QV", 10'000'000 + (n % 200));
    const Step recharged[] = {{"RECHARGE", recharge, 0, "PAYMENT_ORDER", "余额充值"}};
    if (auto r = post_all(db, *wallet, recharged, payment_no, at); !r)
      return r;
    // Rotates through four histories. The counter moves on here, after both numbers above were
    // built from it.
    switch (n++ % 4) {
      case 0: {
        // With a recharge of 10,000 and an order of 6,000 the wallet goes to 4,000/6,000 and then
        // 4,000/0, since the payment leaves from the frozen part.
        const Step paid[] = {{"ORDER_PAYMENT_HOLD", -order, order, "ORDER", "订单支付冻结"},
                             {"ORDER_PAYMENT", 0, -order, "ORDER", "订单支付完成"}};
        if (auto r = post_all(db, *wallet, paid, order_no, at); !r)
          return r;
        break;
      }
      case 1: {
        // The release is the exact reverse of the hold, so the wallet ends with the whole recharge
        // available again.
        const Step released[] = {{"ORDER_PAYMENT_HOLD", -order, order, "ORDER", "订单支付冻结"},
                                 {"ORDER_PAYMENT_RELEASE", order, -order, "ORDER", "订单取消解冻"}};
        if (auto r = post_all(db, *wallet, released, order_no, at); !r)
          return r;
        break;
      }
      case 2: {
        // Refunds a third of the order after it was paid. For an order of 6,000 out of 10,000 that
        // is 2,000, and the wallet ends at 6,000/0.
        int64_t refund = order / 3;
        const Step refunded[] = {{"ORDER_PAYMENT_HOLD", -order, order, "ORDER", "订单支付冻结"},
                                 {"ORDER_PAYMENT", 0, -order, "ORDER", "订单支付完成"},
                                 {"ORDER_REFUND", refund, 0, "ORDER", "售后部分退款"}};
        if (auto r = post_all(db, *wallet, refunded, order_no, at); !r)
          return r;
        break;
      }
      default: {
        // A payment still held while the order waits.
        const Step held[] = {{"ORDER_PAYMENT_HOLD", -order, order, "ORDER", "订单支付冻结"}};
        if (auto r = post_all(db, *wallet, held, order_no, at); !r)
          return r;
      }
    }
  }
  return {};
}

// The position in the returned vector matters as much as the id, because the transfer plans name
// their wallets by index.
struct ProviderWallet {
  int64_t id;
  std::string provider_no;
};

std::expected<std::vector<ProviderWallet>, std::string> seed_provider_wallets(Database& db,
                                                                              DemoWorld& world) {
  auto providers =
      db.prepare("SELECT document_id, provider_no FROM service_providers ORDER BY id LIMIT 40");
  if (!providers)
    return std::unexpected(providers.error());
  std::vector<std::pair<std::string, std::string>> rows;
  while (providers->step())
    rows.emplace_back(providers->text_at(0), providers->text_at(1));
  std::vector<ProviderWallet> wallets;
  int n = 0;
  for (const auto& [document_id, provider_no] : rows) {
    int64_t at = world.days_ago(200) - 60LL * 86'400'000;
    auto wallet = open_wallet(db, world, "SERVICE_PROVIDER", document_id,
                              provider_account_no(provider_no), at);
    if (!wallet)
      return std::unexpected(wallet.error());
    wallets.push_back({*wallet, provider_no});
    // At least 400,000 cents. Even after a reversal of a tenth and a withdrawal of a quarter
    // 260,000 remain, enough for the largest planned transfer of 200,000. Lower figures could get
    // a transfer refused and stop the seeding.
    int64_t earned = (4'000 + world.random.below(6'000)) * 100;
    int64_t reversed = earned / 10;
    int64_t withdrawn = earned / 4;
    std::string settlement_no = numbered("SS", 300'000 + n);
    // A commission arrives frozen and is then released. The release must come before the reversal
    // and withdrawal steps, which draw on the available balance.
    const Step commission[] = {
        {"COMMISSION_CREDIT", 0, earned, "SERVICE_PROVIDER_SETTLEMENT",
         "打手劳务结算入账（冻结期）"},
        {"COMMISSION_RELEASE", earned, -earned, "SERVICE_PROVIDER_SETTLEMENT", "冻结期结束解冻"}};
    if (auto r = post_all(db, *wallet, commission, settlement_no, at); !r)
      return std::unexpected(r.error());
    // Every fifth provider, starting with the second. The reversal shares the settlement number,
    // so it appears beside the commission it takes back.
    if (n % 5 == 1) {
      const Step reversal[] = {
          {"COMMISSION_REVERSAL", -reversed, 0, "SERVICE_PROVIDER_SETTLEMENT", "售后冲回佣金"}};
      if (auto r = post_all(db, *wallet, reversal, settlement_no, at); !r)
        return std::unexpected(r.error());
    }
    std::string withdrawal_no = numbered("WD", 700'000 + n);
    // Of every three providers the first is paid out, the second is refused and the third never
    // asks. With 400,000 earned and no reversal, the first ends at 300,000/0 and the second back
    // at 400,000/0.
    if (n % 3 == 0) {
      const Step paid_out[] = {
          {"WITHDRAWAL_HOLD", -withdrawn, withdrawn, "WITHDRAWAL", "提现申请冻结"},
          {"WITHDRAWAL_DEBIT", 0, -withdrawn, "WITHDRAWAL", "提现打款完成"}};
      if (auto r = post_all(db, *wallet, paid_out, withdrawal_no, at); !r)
        return std::unexpected(r.error());
    } else if (n % 3 == 1) {
      const Step refused[] = {
          {"WITHDRAWAL_HOLD", -withdrawn, withdrawn, "WITHDRAWAL", "提现申请冻结"},
          {"WITHDRAWAL_RELEASE", withdrawn, -withdrawn, "WITHDRAWAL", "提现驳回解冻"}};
      if (auto r = post_all(db, *wallet, refused, withdrawal_no, at); !r)
        return std::unexpected(r.error());
    }
    ++n;
  }
  return wallets;
}

std::expected<int64_t, std::string> admin_id(Database& db, const char* email) {
  auto find = db.prepare("SELECT id FROM admin_users WHERE email = ?1");
  if (!find)
    return std::unexpected(find.error());
  find->bind(1, email);
  // A missing administrator stops the seeding with a message that names the email, rather than
  // letting transfers point to nobody.
  if (!find->step())
    return std::unexpected(std::string("demo administrator ") + email + " is missing");
  return find->int_at(0);
}

DemoStep seed_transfers(Database& db, DemoWorld& world,
                        const std::vector<ProviderWallet>& wallets) {
  auto finance = admin_id(db, "finance@quvo.local");
  auto approver = admin_id(db, "approver@quvo.local");
  if (!finance || !approver)
    return std::unexpected(!finance ? finance.error() : approver.error());
  // Stored with each transfer as its snapshot and also used to decide which plans are held, so the
  // rows and their postings agree.
  constexpr int64_t kThreshold = 100'000;
  // by_finance says which of the two administrators starts the transfer. The other one reviews it,
  // so nobody in the demo decides on his own transfer.
  struct Plan {
    int from, to;  // indexes into the wallets; -1: the platform
    int64_t amount;
    const char* status;
    bool by_finance;
    const char* reason;
  };
  // A plan below 100,000 must be COMPLETED, because the code below posts those as finished
  // whatever their status says. The higher index of each plan rises down the table, which the
  // early exit from the loop relies on.
  static constexpr std::array<Plan, 9> kPlans = {{
      {0, 1, 20'000, "COMPLETED", true, "协作订单分成调整"},
      {2, -1, 15'000, "COMPLETED", true, "违规扣款划转至平台"},
      {3, 4, 150'000, "COMPLETED", false, "团队收益统一分配"},
      {5, 6, 120'000, "REJECTED", true, "收款打手信息有误"},
      {7, 8, 180'000, "PENDING_SECOND", true, "大额团队分成待复核"},
      {9, -1, 110'000, "PENDING_SECOND", true, "平台垫付款回收"},
      {10, 11, 130'000, "PENDING_SECOND", false, "跨团队结算划转"},
      {12, 13, 8'800, "COMPLETED", false, "小额补差"},
      {14, -1, 200'000, "PENDING_SECOND", false, "赔付款转入平台账户"},
  }};
  auto insert = db.prepare(
      "INSERT INTO fund_transfers(document_id, transfer_no, version, source_wallet_id, "
      "destination_wallet_id, amount_minor, threshold_snapshot_minor, status, reason, "
      "decision_reason, initiated_by, initiated_at, reviewed_by, reviewed_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  if (!insert)
    return std::unexpected(insert.error());
  int n = 0;
  for (const auto& plan : kPlans) {
    // With too few wallets the loop ends instead of skipping, since each later plan needs a higher
    // index still. The maximum also copes with the platform's -1, which must not reach the
    // conversion to size_t.
    if (static_cast<size_t>(std::max(plan.from, plan.to)) >= wallets.size())
      break;
    std::string transfer_no = numbered("FT", 100'001 + n++);
    // The counter has already moved on, so the first transfer is dated 19 days before the base
    // time and the ninth 11 days before it.
    int64_t at = DemoWorld::kBaseMs - int64_t{20 - n} * 86'400'000;
    std::optional<int64_t> destination;
    if (plan.to >= 0)
      destination = wallets[static_cast<size_t>(plan.to)].id;
    int64_t source = wallets[static_cast<size_t>(plan.from)].id;
    std::string_view status = plan.status;
    bool held = plan.amount >= kThreshold;
    int64_t initiator = plan.by_finance ? *finance : *approver;
    int64_t reviewer = plan.by_finance ? *approver : *finance;
    // A held transfer that has been decided is at version 2. One still pending, or completed at
    // once, is at version 1.
    insert->bind(1, world.document_id())
        .bind(2, transfer_no)
        .bind(3, held && status != "PENDING_SECOND" ? 2 : 1);
    insert->bind(4, source);
    // The statement is used again for each plan and SQLite keeps bound values across a reset, so
    // the platform's missing destination is bound as null explicitly. Otherwise the previous
    // plan's wallet could remain.
    if (destination)
      insert->bind(5, *destination);
    else
      insert->bind(5, nullptr);
    insert->bind(6, plan.amount).bind(7, kThreshold).bind(8, plan.status).bind(9, plan.reason);
    bool decided = held && status != "PENDING_SECOND";
    insert->bind(
        10, decided ? std::optional<std::string>(status == "COMPLETED" ? "金额与业务单据核对一致"
                                                                       : "收款方与申请不符")
                    : std::nullopt);
    insert->bind(11, initiator).bind(12, at);
    // The review is dated one hour after the start, the same time the completion or release is
    // posted with below.
    if (decided)
      insert->bind(13, reviewer).bind(14, at + 3'600'000);
    else
      insert->bind(13, nullptr).bind(14, nullptr);
    if (auto r = run_and_reset(insert); !r)
      return r;
    std::string reason = plan.reason;
    ApiResult<void> posted;
    // Below the threshold the money moves in one posting step, with no hold to settle.
    if (!held) {
      posted =
          post_completion(db, source, destination, plan.amount, transfer_no, reason, at, false);
    } else {
      // The hold has to come first, because completion and release both draw on it. A pending
      // transfer stops here and its amount stays frozen; a rejected one of 120,000 gets it all
      // back an hour later. Each further step runs only if the hold was accepted.
      posted = post_hold(db, source, plan.amount, transfer_no, reason, at);
      if (posted && status == "COMPLETED")
        posted = post_completion(db, source, destination, plan.amount, transfer_no, reason,
                                 at + 3'600'000, true);
      if (posted && status == "REJECTED")
        posted = post_release(db, source, plan.amount, transfer_no, reason, at + 3'600'000);
    }
    if (!posted)
      return failed(posted.error());
  }
  return {};
}

DemoStep seed_payment_orders(Database& db, DemoWorld& world) {
  // One consistent combination of status, scene, channels and allowed actions. The amounts and
  // times of a row are worked out from it below.
  struct Shape {
    const char* status;
    const char* scene;
    const char* requested;
    const char* channel;
    const char* actions;
  };
  static constexpr std::array<Shape, 8> kShapes = {{
      {"SUCCEEDED", "ORDER_PAYMENT", "BALANCE", "BALANCE", "QUERY,REFUND"},
      {"SUCCEEDED", "ORDER_PAYMENT", "MIXED", "ALIPAY", "QUERY,REFUND"},
      {"PENDING", "ORDER_PAYMENT", "ALIPAY", "ALIPAY", "PAY,CANCEL"},
      {"PARTIALLY_REFUNDED", "ORDER_PAYMENT", "MIXED", "ALIPAY", "QUERY,REFUND"},
      {"REFUNDED", "ORDER_PAYMENT", "BALANCE", "BALANCE", "QUERY"},
      {"FAILED", "RECHARGE", "ALIPAY", "ALIPAY", ""},
      {"CLOSED", "ORDER_PAYMENT", "ALIPAY", "ALIPAY", ""},
      {"SUCCEEDED", "RECHARGE", "ALIPAY", "ALIPAY", "QUERY"},
  }};
  // 48 orders over eight shapes give each shape six rows when there are enough orders.
  auto orders = db.prepare("SELECT order_no, title, owner_no FROM orders ORDER BY id LIMIT 48");
  if (!orders)
    return std::unexpected(orders.error());
  std::vector<std::array<std::string, 3>> rows;
  while (orders->step())
    rows.push_back({orders->text_at(0), orders->text_at(1), orders->text_at(2)});
  auto insert = db.prepare(
      "INSERT INTO payment_orders(document_id, payment_no, status, subject_snapshot, scene, "
      "order_no, order_title, payer_business_no, payer_username, payer_account_type, "
      "requested_channel, channel, total_amount_minor, amount_minor, balance_amount_minor, "
      "external_amount_minor, refunded_amount_minor, initiated_at, expires_at, paid_at, "
      "closed_at, last_refunded_at, last_notified_at, notify_count, available_actions, "
      "channel_trade_no, failure_message, failure_code) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
      "?9, 'OWNER', ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, "
      "?25, ?26, ?27)");
  if (!insert)
    return std::unexpected(insert.error());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Shape& shape = kShapes[i % kShapes.size()];
    std::string_view status = shape.status, scene = shape.scene, requested = shape.requested;
    bool recharge = scene == "RECHARGE";
    int64_t total = (60 + world.random.below(1'500)) * 100;
    // A mixed payment takes a third from the balance and leaves the rest to the external channel,
    // so the two parts add up to the total despite the rounding: 10,000 splits into 3,333 and
    // 6,667.
    int64_t balance = requested == "MIXED"                           ? total / 3
                      : std::string_view(shape.channel) == "BALANCE" ? total
                                                                     : 0;
    int64_t external = total - balance;
    // The amount that goes through the row's own channel. For a mixed payment of 10,000 this is
    // the external 6,667 and not the total.
    int64_t amount = std::string_view(shape.channel) == "BALANCE" ? balance : external;
    bool paid = status == "SUCCEEDED" || status == "PARTIALLY_REFUNDED" || status == "REFUNDED";
    // Taken from the total, not from the channel's share: a partial refund of a 10,000 payment is
    // 2,500.
    int64_t refunded = status == "REFUNDED"             ? total
                       : status == "PARTIALLY_REFUNDED" ? total / 4
                                                        : 0;
    int64_t at = world.days_ago(60);
    insert->bind(1, world.document_id())
        .bind(2, numbered("PAY", 600'000 + static_cast<int64_t>(i)));
    insert->bind(3, shape.status)
        .bind(4, recharge ? std::string("余额充值") : "订单支付 " + rows[i][1])
        .bind(5, shape.scene);
    // A recharge belongs to no order, so number and title stay null even though the loop still
    // reads an order row to find its owner.
    insert->bind(6, recharge ? std::nullopt : std::optional(rows[i][0]));
    insert->bind(7, recharge ? std::nullopt : std::optional(rows[i][1]));
    insert->bind(8, rows[i][2]).bind(9, "owner" + rows[i][2].substr(1));
    insert->bind(10, shape.requested).bind(11, shape.channel).bind(12, total).bind(13, amount);
    insert->bind(14, balance).bind(15, external).bind(16, refunded).bind(17, at);
    insert->bind(18, at + 15 * 60'000);
    // Each optional time is bound in both branches, because the statement is reused and a value
    // from the previous row could otherwise survive.
    if (paid)
      insert->bind(19, at + 60'000);
    else
      insert->bind(19, nullptr);
    // Closed and failed payments end at the moment they expire, 15 minutes after they began.
    if (status == "CLOSED" || status == "FAILED")
      insert->bind(20, at + 15 * 60'000);
    else
      insert->bind(20, nullptr);
    if (refunded > 0)
      insert->bind(21, at + int64_t{5} * 86'400'000);
    else
      insert->bind(21, nullptr);
    // Only payments through the external channel that are no longer pending have been notified.
    // The time is 70 seconds after the start, ten seconds after the time of payment for those that
    // were paid.
    bool notified = std::string_view(shape.channel) == "ALIPAY" && status != "PENDING";
    if (notified)
      insert->bind(22, at + 70'000);
    else
      insert->bind(22, nullptr);
    insert->bind(23, notified ? 1 + world.random.below(3) : 0).bind(24, shape.actions);
    // A failed payment was notified but has no trade number, while a closed one has both. The row
    // index keeps the numbers distinct: row 1 gets 2025100000001.
    insert->bind(25, notified && status != "FAILED"
                         ? std::optional<std::string>("2025" + std::to_string(100'000'000 + i))
                         : std::nullopt);
    insert->bind(
        26, status == "FAILED" ? std::optional<std::string>("支付宝返回：余额不足") : std::nullopt);
    insert->bind(27, status == "FAILED" ? std::optional<std::string>("ACQ.INSUFFICIENT_BALANCE")
                                        : std::nullopt);
    if (auto r = run_and_reset(insert); !r)
      return r;
  }
  return {};
}

DemoStep seed_payment_passwords(Database& db, DemoWorld& world) {
  // Selecting the id by email means that an address without an administrator inserts no row and
  // raises no error.
  auto insert = db.prepare(
      "INSERT INTO admin_payment_passwords(admin_id, password_hash, failures, locked_until, "
      "updated_at) SELECT id, ?2, ?3, ?4, ?5 FROM admin_users WHERE email = ?1");
  if (!insert)
    return std::unexpected(insert.error());
  for (const auto& [email, hash] : world.payment_password_hashes) {
    // The administrator's shows the lock; it runs out a day after the first start.
    bool locked = email == "admin@quvo.local";
    insert->bind(1, email).bind(2, hash).bind(3, 0);
    if (locked)
      insert->bind(4, now_millis() + int64_t{24} * 3'600'000);
    else
      insert->bind(4, nullptr);
    insert->bind(5, DemoWorld::kBaseMs);
    if (auto r = run_and_reset(insert); !r)
      return r;
  }
  return {};
}

}  // namespace

// Opens no transaction itself, and post() refuses to work outside one, so the caller must have
// begun it. That also lets the caller drop a half-made world after an error.
DemoStep seed_demo(Database& db, DemoWorld& world) {
  if (auto r = seed_owner_wallets(db, world); !r)
    return r;
  auto providers = seed_provider_wallets(db, world);
  if (!providers)
    return std::unexpected(providers.error());
  if (auto r = seed_transfers(db, world, *providers); !r)
    return r;
  if (auto r = seed_payment_orders(db, world); !r)
    return r;
  return seed_payment_passwords(db, world);
}

}  // namespace quvo::server::money
