// The quotes of the demo's custom orders, one situation per quote state: orders waiting for a
// first price, quotes waiting for the owner (one after a replacement), a latest quote that
// expired, accepted quotes on paid orders and a cancelled one on a closed order.
#include <algorithm>
#include <vector>

#include "orders/order_quotes.h"
#include "orders/orders.h"
#include "orders/orders_internal.h"

namespace quvo::server::orders {
namespace {

// Gives the demo's custom orders their quotes and the timeline entries that go with them.
// seed_quote_demo reads the orders once, sorts them by status, and handles one group after
// another; add_quotes writes an order's chain of versions and timeline records a status step. The
// order rows must exist beforehand, because the quotes take their price and creation time from
// them. Quote times are offsets from the order's creation, which keeps versions and timeline
// entries in step.
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 24 * kHourMs;
// Waiting quotes stay valid in the demo however late it is started.
constexpr int64_t kFarFutureMs = DemoWorld::kBaseMs + 3650 * kDayMs;
// The same name goes on the quotes and on the operator's timeline entries; expiry and creation
// entries carry the system's label instead.
constexpr const char* kQuotedBy = "王子轩";

// The amount stays text, as it is read from the row; add_quotes parses it to compute a price and
// turns the result back into text.
struct CustomOrder {
  int64_t id;
  std::string order_no;
  std::string status;
  std::string amount;
  int64_t created;
};

// One version of a quote, listed oldest first, since the position in the list becomes the version
// number. The adjustment is left null for a version that names no reason for a changed price.
struct QuoteSeed {
  const char* status;
  int64_t created;
  int64_t expires;
  const char* description;
  const char* adjustment = nullptr;
};

DemoStep add_quotes(Database& db, DemoWorld& world, const CustomOrder& order,
                    const std::vector<QuoteSeed>& quotes) {
  // Versions count from 1 and also end the quote number, so the second quote of an order is stored
  // as version 2 with the suffix -Q2.
  int64_t version = 0;
  for (const auto& quote : quotes) {
    ++version;
    bool open = std::string_view(quote.status) == "ACTIVE";
    // A replaced price was a little lower: the owner asked for more work.
    int64_t amount = std::stoll(order.amount);
    // Only the last version carries the order's own amount; earlier ones get nine tenths, in whole
    // cents. With an order of 20000 and two quotes, version 1 costs 18000 and version 2 costs
    // 20000.
    if (version < static_cast<int64_t>(quotes.size()))
      amount = amount * 9 / 10;
    auto insert = db.prepare(
        "INSERT INTO order_quotes(document_id, quote_no, order_id, version, status, "
        "owner_amount_minor, estimated_duration_minutes, cost_deduction_rate_bps, description, "
        "adjustment_reason, created_by_name, created_at, expires_at, closed_at) VALUES(?1, ?2, "
        "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    if (!insert)
      return std::unexpected(insert.error());
    insert->bind(1, world.document_id()).bind(2, order.order_no + "-Q" + std::to_string(version));
    insert->bind(3, order.id)
        .bind(4, version)
        .bind(5, quote.status)
        .bind(6, std::to_string(amount));
    insert->bind(7, 60 * (2 + world.random.below(10))).bind(8, 500 * world.random.below(5));
    insert->bind(9, quote.description);
    // A parameter left unbound is stored as NULL, so a quote without an adjustment has no reason
    // rather than an empty one.
    if (quote.adjustment != nullptr)
      insert->bind(10, quote.adjustment);
    insert->bind(11, kQuotedBy).bind(12, quote.created).bind(13, quote.expires);
    // An ACTIVE quote keeps closed_at NULL. The others close at their expiry or a day after
    // creation, whichever is earlier; a quote valid for 30 minutes therefore closes after those 30
    // minutes.
    if (!open)
      insert->bind(14, std::min(quote.expires, quote.created + kDayMs));
    if (auto r = insert->run(); !r)
      return r;
  }
  return {};
}

// Adapts append_timeline to the string errors of a demo step and fills in the quoting operator's
// name.
DemoStep timeline(Database& db, int64_t order_id, const char* from, const char* to,
                  const std::string& reason, int64_t at) {
  if (auto r = append_timeline(db, order_id, from, to, reason, kQuotedBy, at); !r)
    return std::unexpected(r.error().message);
  return {};
}

}  // namespace

DemoStep seed_quote_demo(Database& db, DemoWorld& world) {
  std::vector<CustomOrder> waiting, confirming, accepted, closed;
  auto rows = db.prepare(
      "SELECT id, order_no, status, amount_minor, created_at, order_type FROM orders ORDER BY id");
  if (!rows)
    return std::unexpected(rows.error());
  while (rows->step()) {
    CustomOrder order{rows->int_at(0), rows->text_at(1), rows->text_at(2), rows->text_at(3),
                      rows->int_at(4)};
    bool custom = rows->text_at(5) == "CUSTOM";
    if (order.status == "PENDING_QUOTE")
      waiting.push_back(std::move(order));
    else if (order.status == "PENDING_OWNER_CONFIRMATION")
      confirming.push_back(std::move(order));
    else if (order.status == "CLOSED")
      closed.push_back(std::move(order));
    else if (custom)
      accepted.push_back(std::move(order));
  }
  // Two waiting orders receive expired quotes below and the third is left without one, so the
  // queue also shows an order that still needs its first price.
  if (waiting.size() < 3 || confirming.size() < 2 || closed.empty())
    return std::unexpected("the quote demo needs orders waiting for a price, the owner and closed");

  // Waiting for the owner: a valid quote each; the first one was replaced once.
  for (size_t i = 0; i < confirming.size(); ++i) {
    const CustomOrder& order = confirming[i];
    int64_t quoted = order.created + 2 * kHourMs;
    std::vector<QuoteSeed> quotes;
    // The first order shows a replacement: version 1 is SUPERSEDED and version 2 follows an hour
    // later as the ACTIVE one. The others get a single ACTIVE quote.
    if (i == 0) {
      quotes.push_back({"SUPERSEDED", quoted, quoted + 30 * 60'000, "按当前段位与目标段位差报价"});
      quotes.push_back({"ACTIVE", quoted + kHourMs, kFarFutureMs,
                        "老板追加英雄池要求，按新目标报价", "老板追加了指定英雄要求，工作量增加"});
    } else {
      quotes.push_back({"ACTIVE", quoted, kFarFutureMs, "按当前段位与目标段位差报价"});
    }
    if (auto r = add_quotes(db, world, order, quotes); !r)
      return r;
    if (i == 0) {
      if (auto r =
              timeline(db, order.id, "PENDING_OWNER_CONFIRMATION", "PENDING_OWNER_CONFIRMATION",
                       "重新报价 " + order.order_no + "-Q2：老板追加了指定英雄要求，工作量增加",
                       quoted + kHourMs);
          !r)
        return r;
    }
  }

  // Waiting for a price again: the latest quote expired (after a replacement, in the second).
  for (size_t i = 0; i < 2; ++i) {
    const CustomOrder& order = waiting[i];
    int64_t quoted = order.created + kHourMs;
    // The first order's quote lasts 30 minutes and the second's 90; the same instant dates the
    // timeline entry that sends the order back to PENDING_QUOTE.
    int64_t expired = quoted + (i == 0 ? 30 : 90) * 60'000;
    std::vector<QuoteSeed> quotes;
    if (i == 1)
      quotes.push_back({"SUPERSEDED", quoted - 30 * 60'000, quoted + 60'000, "首次估价"});
    quotes.push_back({"EXPIRED", quoted, expired, "按赛季任务数量报价",
                      i == 1 ? "任务数量确认后调整" : nullptr});
    if (auto r = add_quotes(db, world, order, quotes); !r)
      return r;
    // The list's size equals the last version number, so the text names the quote that expired:
    // -Q1 for the first order and -Q2 for the second.
    std::string latest = order.order_no + "-Q" + std::to_string(quotes.size());
    if (auto r = timeline(db, order.id, "PENDING_QUOTE", "PENDING_OWNER_CONFIRMATION",
                          "提交报价 " + latest + "，等待老板确认", quoted);
        !r)
      return r;
    if (auto r = append_timeline(db, order.id, "PENDING_OWNER_CONFIRMATION", "PENDING_QUOTE",
                                 "报价 " + latest + " 已过有效期，等待重新报价", "系统", expired);
        !r)
      return std::unexpected(r.error().message);
  }

  // Paid or further on: the owner accepted the price.
  for (const auto& order : accepted) {
    int64_t quoted = order.created + kHourMs;
    if (auto r = add_quotes(db, world, order,
                            {{"ACCEPTED", quoted, quoted + 30 * 60'000, "按老板描述的需求报价"}});
        !r)
      return r;
  }

  // A custom request the owner withdrew: its timeline is the quote's own.
  const CustomOrder& withdrawn = closed.front();
  int64_t quoted = withdrawn.created + kHourMs;
  // The picked order becomes CUSTOM, since quotes belong to custom orders, and its earlier
  // timeline is removed so that the three entries added below are its whole story.
  for (const char* sql : {"UPDATE orders SET order_type = 'CUSTOM' WHERE id = ?1",
                          "DELETE FROM order_timeline WHERE order_id = ?1"}) {
    auto step = db.prepare(sql);
    if (!step)
      return std::unexpected(step.error());
    if (auto r = step->bind(1, withdrawn.id).run(); !r)
      return r;
  }
  if (auto r = add_quotes(db, world, withdrawn,
                          {{"CANCELLED", quoted, quoted + 30 * 60'000, "按老板描述的需求报价"}});
      !r)
    return r;
  if (auto r = append_timeline(db, withdrawn.id, std::nullopt, "PENDING_QUOTE", "订单创建", "系统",
                               withdrawn.created);
      !r)
    return std::unexpected(r.error().message);
  if (auto r = timeline(db, withdrawn.id, "PENDING_QUOTE", "PENDING_OWNER_CONFIRMATION",
                        "提交报价 " + withdrawn.order_no + "-Q1，等待老板确认", quoted);
      !r)
    return r;
  // The withdrawal comes 20 minutes after the quote, inside its 30 minutes of validity, so the
  // order closes from PENDING_OWNER_CONFIRMATION and not after an expiry.
  return timeline(db, withdrawn.id, "PENDING_OWNER_CONFIRMATION", "CLOSED",
                  "取消自定义需求：老板表示暂不需要该服务", quoted + 20 * 60'000);
}

}  // namespace quvo::server::orders
