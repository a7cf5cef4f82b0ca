// The read-only lists of the payment centre: payment orders and the wallet ledger.
#include "money/payment_lists.h"

#include "list_page.h"
#include "request_reader.h"
#include "schema.h"

namespace quvo::server::money {
namespace {

// A NULL column becomes a JSON null, so the key stays in the reply and clients can tell "not yet"
// from a real time.
nlohmann::json optional_time(const Statement& row, int column) {
  return row.is_null(column) ? nlohmann::json() : nlohmann::json(iso_time(row.int_at(column)));
}

nlohmann::json optional_text(const Statement& row, int column) {
  return row.is_null(column) ? nlohmann::json() : nlohmann::json(row.text_at(column));
}

// Writes the stored integer as a string without a decimal point: 1250 becomes "1250". As a string
// it stays exact in clients whose numbers are doubles.
std::string cents(const Statement& row, int column) {
  return std::to_string(row.int_at(column));
}

// payment_order_row reads these columns by position, from 0 for document_id to 28 for
// failure_code. Add new columns at the end, or renumber the reads there; one inserted in the
// middle silently shifts all that follow.
constexpr const char* kOrderColumns =
    "p.document_id, p.payment_no, p.status, p.subject_snapshot, p.scene, p.order_no, "
    "p.order_title, p.payer_business_no, p.payer_username, p.payer_account_type, "
    "p.requested_channel, p.channel, p.total_amount_minor, p.amount_minor, "
    "p.balance_amount_minor, p.external_amount_minor, p.refunded_amount_minor, p.currency, "
    "p.initiated_at, p.expires_at, p.paid_at, p.closed_at, p.last_refunded_at, "
    "p.last_notified_at, p.notify_count, p.available_actions, p.channel_trade_no, "
    "p.failure_message, p.failure_code";

// Turns one row selected with kOrderColumns into the reply's object. Optional parts are sent as
// null rather than left out, so the rows all have the same keys.
nlohmann::json payment_order_row(const Statement& row) {
  nlohmann::json order = nullptr;
  // The order number alone decides whether there is an order object; a row without one gets
  // "order": null even if a title is stored.
  if (!row.is_null(5))
    order = {{"orderNo", row.text_at(5)}, {"title", row.text_at(6)}};
  nlohmann::json payer = nullptr;
  // The account type decides whether a payer is shown. The business number and username may each
  // still be null inside the object.
  if (!row.is_null(9)) {
    payer = {{"businessNo", optional_text(row, 7)},
             {"username", optional_text(row, 8)},
             {"accountType", row.text_at(9)}};
  }
  nlohmann::json actions = nlohmann::json::array();
  // This string owns the text for the whole loop, since rest is only a view into it.
  const std::string listed = row.text_at(25);
  // Splits the comma-separated list. For "A,B" the first pass pushes "A" and leaves "B"; the
  // second finds no comma, pushes the whole rest and ends with an empty view. Empty text, the
  // column's default, gives an empty array, and a trailing comma adds no extra item.
  for (std::string_view rest = listed; !rest.empty();) {
    size_t comma = rest.find(',');
    actions.push_back(std::string(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return {{"documentId", row.text_at(0)},
          {"paymentNo", row.text_at(1)},
          {"status", row.text_at(2)},
          {"subjectSnapshot", row.text_at(3)},
          {"scene", row.text_at(4)},
          {"order", order},
          {"payer", payer},
          {"requestedChannel", row.text_at(10)},
          {"channel", row.text_at(11)},
          {"totalAmountMinor", cents(row, 12)},
          {"amountMinor", cents(row, 13)},
          {"balanceAmountMinor", cents(row, 14)},
          {"externalAmountMinor", cents(row, 15)},
          {"refundedAmountMinor", cents(row, 16)},
          {"currency", row.text_at(17)},
          {"initiatedAt", iso_time(row.int_at(18))},
          {"expiresAt", optional_time(row, 19)},
          {"paidAt", optional_time(row, 20)},
          {"closedAt", optional_time(row, 21)},
          {"lastRefundedAt", optional_time(row, 22)},
          {"lastNotifiedAt", optional_time(row, 23)},
          {"notifyCount", row.int_at(24)},
          {"availableActions", actions},
          {"channelTradeNo", optional_text(row, 26)},
          {"failureMessage", optional_text(row, 27)},
          {"failureCode", optional_text(row, 28)}};
}

// Reads every parameter before looking at the errors, so one refusal can report several bad
// fields. Filters left out of the query add no condition.
ApiResult<ApiReply> list_payment_orders(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  // Pairs the time with the row id, the same two columns as the payment_orders_initiated index.
  // Orders started in the same millisecond need the id to have a fixed order from page to page.
  static constexpr SortKey kNewest[] = {{"initiatedAt", "p.initiated_at", "p.id"}};
  // The table itself does not restrict the status, so a status added elsewhere must also be listed
  // here before it can be filtered on.
  static const std::vector<std::string> kStatuses = {"PENDING",  "SUCCEEDED", "PARTIALLY_REFUNDED",
                                                     "REFUNDED", "FAILED",    "CLOSED"};
  static const std::vector<std::string> kScenes = {"ORDER_PAYMENT", "RECHARGE"};
  static const std::vector<std::string> kChannels = {"BALANCE", "ALIPAY"};
  auto request = read_list_request(query, kNewest, "initiatedAt:desc");
  auto payment_no = query.text("paymentNo", {.required = false, .max_chars = 64});
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  auto scene = query.enumeration("scene", kScenes, Presence::kOptional);
  auto channel = query.enumeration("channel", kChannels, Presence::kOptional);
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  // Must come before the query is built, because request is dereferenced below without another
  // check.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Filter values go in as bound parameters, never as part of the SQL text, so quotes in them have
  // no effect on the statement.
  ListQuery list(kOrderColumns, "FROM payment_orders p");
  // The ESCAPE clause makes the backslash the escape character of the pattern that like_contains
  // builds. The two must agree, or a % or _ typed by the user would act as a wildcard.
  if (payment_no)
    list.where("p.payment_no LIKE ? ESCAPE '\\'", {like_contains(*payment_no)});
  if (status)
    list.where("p.status = ?", {*status});
  if (scene)
    list.where("p.scene = ?", {*scene});
  if (channel)
    list.where("p.channel = ?", {*channel});
  // Both ends of the period are inclusive: from 1000 to 2000 keeps orders started at exactly 1000
  // and at exactly 2000.
  if (from)
    list.where("p.initiated_at >= ?", {*from});
  if (to)
    list.where("p.initiated_at <= ?", {*to});
  auto page = list.run(ctx.db, *request, payment_order_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

// Reads by position the columns that list_ledger selects, so the two must change together.
nlohmann::json ledger_row(const Statement& row) {
  // account_no is NOT NULL in its table, so a NULL here can only mean that the LEFT JOIN found no
  // wallet for the entry.
  nlohmann::json account = nullptr;
  if (!row.is_null(3))
    account = {{"accountNo", row.text_at(3)}, {"ownerType", row.text_at(4)}};
  return {{"entryNo", row.text_at(0)},
          {"entryType", row.text_at(1)},
          {"description", row.text_at(2)},
          {"account", account},
          {"availableDeltaMinor", cents(row, 5)},
          {"frozenDeltaMinor", cents(row, 6)},
          {"availableBalanceAfterMinor", cents(row, 7)},
          {"frozenBalanceAfterMinor", cents(row, 8)},
          {"businessType", row.text_at(9)},
          {"businessNo", row.text_at(10)},
          {"occurredAt", iso_time(row.int_at(11))}};
}

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. list_ledger accepts only these values as entryType. The table has no CHECK on
// entry_type, so a new type can be stored without being listed here, but not filtered on.
const std::vector<std::string>& ledger_entry_types() {
  static const std::vector<std::string> kTypes = {"RECHARGE",
                                                  "ORDER_PAYMENT_HOLD",
                                                  "ORDER_PAYMENT_RELEASE",
                                                  "ORDER_PAYMENT",
                                                  "ORDER_REFUND",
                                                  "COMMISSION_CREDIT",
                                                  "COMMISSION_REVERSAL",
                                                  "COMMISSION_RELEASE",
                                                  "WITHDRAWAL_HOLD",
                                                  "WITHDRAWAL_RELEASE",
                                                  "WITHDRAWAL_DEBIT",
                                                  "FUND_TRANSFER_HOLD",
                                                  "FUND_TRANSFER_RELEASE",
                                                  "FUND_TRANSFER_OUT",
                                                  "FUND_TRANSFER_IN"};
  return kTypes;
}

// Built and kept in the same way; it bounds the businessType filter, and business_type has no
// CHECK in the table either.
const std::vector<std::string>& ledger_business_types() {
  static const std::vector<std::string> kTypes = {
      "PAYMENT_ORDER", "ORDER", "SERVICE_PROVIDER_SETTLEMENT", "WITHDRAWAL", "FUND_TRANSFER"};
  return kTypes;
}

namespace {

// Follows the same course as list_payment_orders: read all filters, stop on errors, add
// conditions, run one page.
ApiResult<ApiReply> list_ledger(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kNewest[] = {{"occurredAt", "e.occurred_at", "e.id"}};
  auto request = read_list_request(query, kNewest, "occurredAt:desc");
  // Despite the similar names, this is compared with the wallet's document_id, not with the
  // account_no that the rows show as accountNo.
  auto account = query.text("accountId", {.required = false, .max_chars = 64});
  auto business_no = query.text("businessNo", {.required = false, .max_chars = 64});
  auto entry_type = query.enumeration("entryType", ledger_entry_types(), Presence::kOptional);
  auto business_type =
      query.enumeration("businessType", ledger_business_types(), Presence::kOptional);
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // LEFT JOIN keeps entries whose wallet_id is NULL; an inner join would drop them from the list.
  // The column order is what ledger_row counts on.
  ListQuery list(
      "e.entry_no, e.entry_type, e.description, w.account_no, w.holder_type, "
      "e.available_delta_minor, e.frozen_delta_minor, e.available_after_minor, "
      "e.frozen_after_minor, e.business_type, e.business_no, e.occurred_at",
      "FROM ledger_entries e LEFT JOIN wallet_accounts w ON w.id = e.wallet_id");
  // An entry without a wallet has a NULL document_id here, which equals nothing, so filtering by
  // account leaves such entries out.
  if (account)
    list.where("w.document_id = ?", {*account});
  if (business_no)
    list.where("e.business_no LIKE ? ESCAPE '\\'", {like_contains(*business_no)});
  if (entry_type)
    list.where("e.entry_type = ?", {*entry_type});
  if (business_type)
    list.where("e.business_type = ?", {*business_type});
  if (from)
    list.where("e.occurred_at >= ?", {*from});
  if (to)
    list.where("e.occurred_at <= ?", {*to});
  auto page = list.run(ctx.db, *request, ledger_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

}  // namespace

// Both handlers take what they need from the request context, so nothing has to be captured or
// kept alive.
void register_payment_list_routes(RouteRegistry& routes) {
  routes.add("payment_admin_get_payment_orders", {list_payment_orders});
  routes.add("payment_admin_get_ledger", {list_ledger});
}

}  // namespace quvo::server::money
