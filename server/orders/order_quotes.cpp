/*
 * Runs the price quotes of custom orders: submitting, replacing, restoring and cancelling them,
 * and listing the orders that wait for one. Each command reads its body and settings first, then
 * opens a transaction in which begin_quote writes due expiries, raises the order's version and
 * asks quote_command_refusal whether the command fits. A quote's terms are not edited in place: an
 * active quote is closed and a new version inserted, so closing must come before inserting.
 * Handlers pass the open transaction to reply_with_order with an audit entry as their last
 * database step. Expiry is written lazily, by the commands and the pending list.
 */
#include "orders/order_quotes.h"

#include <vector>

#include "audit.h"
#include "configuration/configuration_store.h"
#include "crypto.h"
#include "list_page.h"
#include "orders/orders.h"
#include "orders/orders_internal.h"
#include "request_reader.h"
#include "schema.h"
#include "versions.h"

namespace quvo::server::orders {

// Returns the reason a command is refused, or nullopt when it may go ahead. Handlers build on
// these answers: price() reads the active quote without checking it because kReplace passes only
// when one exists, and kSubmit passes only from PENDING_QUOTE, the one state it moves the order
// out of.
std::optional<std::string> quote_command_refusal(QuoteCommand command, std::string_view order_type,
                                                 std::string_view status, bool has_active_quote) {
  if (order_type != "CUSTOM")
    return "只有自定义订单可以报价";
  // Restore and cancel accept both waiting states, with or without an active quote, so their
  // handlers have to test for one themselves.
  bool open = status == "PENDING_QUOTE" || status == "PENDING_OWNER_CONFIRMATION";
  switch (command) {
    case QuoteCommand::kSubmit:
      if (status != "PENDING_QUOTE")
        return "只有待报价的自定义订单可以提交首次报价";
      if (has_active_quote)
        return "该订单已有生效中的报价，请使用重新报价";
      return std::nullopt;
    case QuoteCommand::kReplace:
      if (status != "PENDING_OWNER_CONFIRMATION" || !has_active_quote)
        return "该订单没有生效中的报价，无法重新报价";
      return std::nullopt;
    case QuoteCommand::kRestore:
      if (!open)
        return "只有待报价或待老板确认的自定义订单可以恢复报价";
      return std::nullopt;
    case QuoteCommand::kCancel:
      if (!open)
        return "只有待报价或待老板确认的自定义订单可以取消";
      return std::nullopt;
  }
  // Reached only by a value outside the four commands, which is therefore refused rather than let
  // through.
  return "未知的报价操作";
}

// Leaves out ACTIVE and ACCEPTED, the other two statuses the table allows. As ACTIVE is not
// restorable, a restore can never pick as its source the very quote it is about to supersede.
bool is_restorable_quote_status(std::string_view status) {
  return status == "EXPIRED" || status == "SUPERSEDED" || status == "CANCELLED";
}

// Describes the order's highest version whatever its status, or JSON null when the order has no
// quote. It only reads, so a lapsed quote is reported as expired without the row being changed.
ApiResult<nlohmann::json> quote_summary(Database& db, int64_t order_id, int64_t now_ms) {
  auto row = db.prepare(
      "SELECT document_id, quote_no, version, status, owner_amount_minor, expires_at FROM "
      "order_quotes WHERE order_id = ?1 ORDER BY version DESC LIMIT 1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  if (!row->bind(1, order_id).step()) {
    // step() returns false both for no row and for a failure; only the error text tells them
    // apart. Without this test a database error would look like an order that has no quote.
    if (!row->error().empty())
      return std::unexpected(internal_failure(row->error()));
    return nlohmann::json(nullptr);
  }
  std::string status = row->text_at(3);
  // The bound matches the one in expire_due_quotes: a quote with expires_at 1000 is already
  // expired when now is 1000, and still active at 999.
  if (status == "ACTIVE" && row->int_at(5) <= now_ms)
    status = "EXPIRED";
  return nlohmann::json{{"documentId", row->text_at(0)},
                        {"quoteNo", row->text_at(1)},
                        {"version", row->int_at(2)},
                        {"status", status},
                        {"ownerAmountMinor", row->text_at(4)}};
}

// Closes each active quote whose time has run out and sends its order back to PENDING_QUOTE,
// returning how many were closed. The work is dated by the quote's own expiry, not by this call: a
// quote that expired at 1000 and is swept at 5000 gets closed_at 1000, and its timeline entry
// carries 1000 too.
ApiResult<int> expire_due_quotes(Database& db, int64_t now_ms) {
  struct Due {
    int64_t quote_id, order_id, expires_at;
    std::string quote_no, order_status;
  };
  // Rows are collected first, and the inner scope ends the SELECT before the updates begin, so the
  // loop below does not change order_quotes and orders while a cursor is still walking them.
  std::vector<Due> due;
  {
    auto rows = db.prepare(
        "SELECT q.id, q.order_id, q.expires_at, q.quote_no, o.status FROM order_quotes q JOIN "
        "orders o ON o.id = q.order_id WHERE q.status = 'ACTIVE' AND q.expires_at <= ?1 ORDER "
        "BY q.expires_at, q.id");
    if (!rows)
      return std::unexpected(internal_failure(rows.error()));
    rows->bind(1, now_ms);
    while (rows->step()) {
      due.push_back(
          {rows->int_at(0), rows->int_at(1), rows->int_at(2), rows->text_at(3), rows->text_at(4)});
    }
    if (!rows->error().empty())
      return std::unexpected(internal_failure(rows->error()));
  }
  // With nothing due, no transaction is opened, so the frequent calls from commands and the list
  // cost one indexed query.
  if (due.empty())
    return 0;
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  // The order status was read before the loop, yet cannot be outdated by an earlier turn: the
  // order_quotes_active index allows one active quote per order, so an order appears here at most
  // once.
  for (const auto& quote : due) {
    auto expire = db.prepare(
        "UPDATE order_quotes SET status = 'EXPIRED', closed_at = expires_at WHERE id = ?1 AND "
        "status = 'ACTIVE'");
    if (!expire || !expire->bind(1, quote.quote_id).run())
      return std::unexpected(internal_failure("expiring a quote"));
    // The expiry was fixed when the quote was made, so it raises no version: a command decided
    // on the order before the expiry was written still names the version it read.
    if (quote.order_status == "PENDING_OWNER_CONFIRMATION") {
      // Only an order waiting for the owner depends on the lapsed quote. In another status the
      // quote is still closed, but the order and its timeline stay as they are.
      if (auto r = move_status(db, quote.order_id, quote.order_status, "PENDING_QUOTE",
                               quote.expires_at);
          !r)
        return std::unexpected(r.error());
      if (auto r = append_timeline(db, quote.order_id, quote.order_status, "PENDING_QUOTE",
                                   "报价 " + quote.quote_no + " 已过有效期，等待重新报价", "系统",
                                   quote.expires_at);
          !r)
        return std::unexpected(r.error());
    }
  }
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return static_cast<int>(due.size());
}

// Creates the table and indexes if they do not exist, so running it again changes nothing. Two
// rules the commands lean on live here: UNIQUE (order_id, version) backs the numbering in
// insert_quote, and the partial unique index rejects a second ACTIVE quote for an order. Amounts
// are stored as decimal text in minor units and must be parsed before any arithmetic.
std::expected<void, std::string> create_quote_schema(Database& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS order_quotes (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  quote_no TEXT NOT NULL UNIQUE,
  order_id INTEGER NOT NULL REFERENCES orders(id),
  version INTEGER NOT NULL CHECK (version >= 1),
  status TEXT NOT NULL CHECK (status IN ('ACTIVE', 'ACCEPTED', 'EXPIRED', 'SUPERSEDED', 'CANCELLED')),
  owner_amount_minor TEXT NOT NULL,
  estimated_duration_minutes INTEGER NOT NULL CHECK (estimated_duration_minutes >= 1),
  cost_deduction_rate_bps INTEGER NOT NULL CHECK (cost_deduction_rate_bps BETWEEN 0 AND 10000),
  description TEXT NOT NULL,
  adjustment_reason TEXT,
  restored_from_id INTEGER REFERENCES order_quotes(id),
  created_by_name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  closed_at INTEGER,
  UNIQUE (order_id, version));
-- One valid quote per order at most; the owner confirms that one.
CREATE UNIQUE INDEX IF NOT EXISTS order_quotes_active ON order_quotes(order_id)
  WHERE status = 'ACTIVE';
CREATE INDEX IF NOT EXISTS order_quotes_due ON order_quotes(expires_at) WHERE status = 'ACTIVE';
)sql");
}

namespace {

// 366 days in minutes, 527,040, as the upper bound read_terms puts on the estimated duration; the
// lower bound of 1 matches the CHECK on the column.
constexpr int64_t kMaxDurationMinutes = 366LL * 24 * 60;

// What a command needs of the quote it will close: the id for the update, the number and amount
// for the audit entry. The amount stays in its stored text form because it is only reported, not
// calculated with.
struct ActiveQuote {
  int64_t id = 0;
  std::string quote_no;
  std::string amount;
};

// The order a quote command acts on, after due expiries were written and its version raised.
struct QuoteOrder {
  // Holds the status found when the command began. Handlers pass it to move_status and
  // append_timeline as the old status, so it must not be overwritten with the new one.
  OrderRow order;
  std::optional<ActiveQuote> active;
  AuditContext audit;
  // One clock reading shared by the whole command, so closing the old quote, creating the new one
  // and the timeline entry all carry the same time.
  int64_t now = 0;
};

// An empty optional means the order has no active quote; a failed read is an error instead. It
// compares the stored status and not expires_at, so due expiries must have been written before it
// is called.
ApiResult<std::optional<ActiveQuote>> active_quote(Database& db, int64_t order_id) {
  auto row = db.prepare(
      "SELECT id, quote_no, owner_amount_minor FROM order_quotes WHERE order_id = ?1 AND status "
      "= 'ACTIVE'");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  if (!row->bind(1, order_id).step()) {
    if (!row->error().empty())
      return std::unexpected(internal_failure(row->error()));
    return std::optional<ActiveQuote>();
  }
  return ActiveQuote{row->int_at(0), row->text_at(1), row->text_at(2)};
}

// Inside the command's transaction: expiries first, so the checks see the quotes as they are
// now; then the version, then what the command needs of the order.
ApiResult<QuoteOrder> begin_quote(RequestContext& ctx, QuoteCommand command, int64_t expected) {
  int64_t now = now_millis();
  // Must precede load_order. Say the owner's time ran out a second ago: the sweep moves the order
  // to PENDING_QUOTE, so kReplace is refused for want of an active quote while kSubmit is
  // accepted. Loading first would judge the command by the old status.
  if (auto r = expire_due_quotes(ctx.db, now); !r)
    return std::unexpected(r.error());
  auto order = load_order(ctx.db, ctx.route.param("orderId"));
  if (!order)
    return std::unexpected(order.error());
  // The version is raised before the command is judged, so a refusal further down returns with
  // that change pending in the caller's uncommitted transaction. Callers must return the error and
  // not commit.
  auto bumped = bump_version(ctx.db, kOrderTable, order->document_id, expected);
  if (!bumped)
    return std::unexpected(bumped.error());
  auto type = ctx.db.prepare("SELECT order_type FROM orders WHERE id = ?1");
  if (!type || !type->bind(1, order->id).step())
    return std::unexpected(internal_failure("reading the order type"));
  auto active = active_quote(ctx.db, order->id);
  if (!active)
    return std::unexpected(active.error());
  if (auto refusal =
          quote_command_refusal(command, type->text_at(0), order->status, active->has_value()))
    return std::unexpected(state_conflict(*refusal));
  // The actor is dereferenced without a test, so these commands need a request whose actor is set.
  QuoteOrder out{std::move(*order), std::move(*active),
                 audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), now};
  // The row was loaded before the bump, so the new number is copied in; otherwise the order handed
  // on to the reply would carry the old version.
  out.order.version = *bumped;
  return out;
}

// The terms of a quote, shared by the two ways of getting them: read_terms takes them from a
// request, restore_quote from an earlier row. The amount is in minor units and the rate in basis
// points, where 10000 is the whole.
struct QuoteTerms {
  int64_t amount = 0;
  int64_t duration_minutes = 0;
  int64_t cost_deduction_bps = 0;
  std::string description;
};

// The money rules of a new price; the settings are read at each command.
ApiResult<void> check_amount(Database& db, int64_t amount) {
  // Zero is decided by its own switch and never compared with the minimum. With a minimum of 500,
  // an amount of 499 is refused and 500 passes, while 0 passes or fails on zeroCustomQuoteAllowed
  // alone.
  if (amount == 0) {
    auto zero = configuration::live_boolean(db, "CATALOG", "zeroCustomQuoteAllowed");
    if (!zero)
      return std::unexpected(internal_failure(zero.error()));
    if (!*zero)
      return std::unexpected(
          make_error(422, "QUOTE_ZERO_AMOUNT_NOT_ALLOWED", "当前配置不允许零元自定义报价"));
    return {};
  }
  auto minimum = configuration::live_integer(db, "CATALOG", "minimumCustomQuoteAmountMinor");
  if (!minimum)
    return std::unexpected(internal_failure(minimum.error()));
  if (amount < *minimum) {
    return std::unexpected(make_error(422, "QUOTE_AMOUNT_BELOW_MINIMUM",
                                      "报价金额低于自定义报价最低金额",
                                      {{"minimumAmountMinor", std::to_string(*minimum)}}));
  }
  return {};
}

// Reads all four fields before giving up, so one reply can name each bad field. The nullopt
// carries no reason itself; the reasons are collected by the reader, and the caller must check
// them before using the terms.
std::optional<QuoteTerms> read_terms(Reader& body) {
  auto amount = body.amount_minor("ownerAmountMinor");
  auto duration = body.integer("estimatedDurationMinutes", 1, kMaxDurationMinutes);
  auto cost = body.basis_points("costDeductionRateBps");
  auto description = body.text("description", {.max_chars = 3000});
  // Only unsigned digit text is a price ("-0" too is refused): the shared money reader also
  // takes a sign.
  if (amount && body.raw("ownerAmountMinor")->get_ref<const std::string&>().starts_with('-')) {
    // Both steps are needed: refuse() records the error for the reply, and reset() makes the test
    // below return nullopt.
    body.refuse("ownerAmountMinor", "报价金额必须是以分为单位的非负整数");
    amount.reset();
  }
  if (!amount || !duration || !cost || !description)
    return std::nullopt;
  return QuoteTerms{*amount, *duration, *cost, *description};
}

// The parts of the new row that are generated rather than taken from the terms, kept for the
// timeline note and the audit entry.
struct NewQuote {
  std::string document_id;
  std::string quote_no;
  int64_t version = 0;
  int64_t expires_at = 0;
};

// Adds the next version as the order's ACTIVE quote and copies its price onto the order. The
// caller must have closed any active quote first, or the unique index rejects the insert. The
// reason and the source id are optional, as a replacement has only the former and a restore only
// the latter.
ApiResult<NewQuote> insert_quote(Database& db, const QuoteOrder& target, const QuoteTerms& terms,
                                 std::optional<std::string_view> adjustment_reason,
                                 std::optional<int64_t> restored_from, int64_t lifetime_ms) {
  // Counts closed quotes too, so numbers are not reused. With no quotes MAX is NULL and the result
  // is 1; with versions 1 and 2 it is 3, and the quote number becomes the order number followed by
  // "-Q3".
  auto next =
      db.prepare("SELECT COALESCE(MAX(version), 0) + 1 FROM order_quotes WHERE order_id = ?1");
  if (!next || !next->bind(1, target.order.id).step())
    return std::unexpected(internal_failure("numbering the quote"));
  NewQuote quote{crypto::uuid_v4(), "", next->int_at(0), target.now + lifetime_ms};
  quote.quote_no = target.order.order_no + "-Q" + std::to_string(quote.version);
  auto insert = db.prepare(
      "INSERT INTO order_quotes(document_id, quote_no, order_id, version, status, "
      "owner_amount_minor, estimated_duration_minutes, cost_deduction_rate_bps, description, "
      "adjustment_reason, restored_from_id, created_by_name, created_at, expires_at) VALUES(?1, "
      "?2, ?3, ?4, 'ACTIVE', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, quote.document_id).bind(2, quote.quote_no).bind(3, target.order.id);
  insert->bind(4, quote.version).bind(5, std::to_string(terms.amount));
  insert->bind(6, terms.duration_minutes).bind(7, terms.cost_deduction_bps);
  insert->bind(8, terms.description);
  // A parameter left unbound is NULL in SQLite, which is how a first quote gets no adjustment
  // reason and no source.
  if (adjustment_reason)
    insert->bind(9, *adjustment_reason);
  if (restored_from)
    insert->bind(10, *restored_from);
  insert->bind(11, target.audit.actor_name).bind(12, target.now).bind(13, quote.expires_at);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // The owner is asked to pay the quoted price.
  auto price = db.prepare("UPDATE orders SET amount_minor = ?2, updated_at = ?3 WHERE id = ?1");
  if (!price || !price->bind(1, target.order.id)
                     .bind(2, std::to_string(terms.amount))
                     .bind(3, target.now)
                     .run())
    return std::unexpected(internal_failure("pricing the order"));
  return quote;
}

// The ACTIVE condition keeps a quote that is already closed from having its final status and
// closing time overwritten. The caller picks the status: SUPERSEDED when a new version follows,
// CANCELLED when the order ends.
ApiResult<void> close_quote(Database& db, int64_t quote_id, std::string_view status, int64_t now) {
  auto close = db.prepare(
      "UPDATE order_quotes SET status = ?2, closed_at = ?3 WHERE id = ?1 AND status = 'ACTIVE'");
  if (!close || !close->bind(1, quote_id).bind(2, status).bind(3, now).run())
    return std::unexpected(internal_failure("closing the quote"));
  return {};
}

// The amount goes out as a string, as in quote_summary, so a JSON client that reads numbers as
// doubles cannot round it.
nlohmann::json terms_json(const QuoteTerms& terms) {
  return {{"ownerAmountMinor", std::to_string(terms.amount)},
          {"estimatedDurationMinutes", terms.duration_minutes},
          {"costDeductionRateBps", terms.cost_deduction_bps},
          {"description", terms.description}};
}

nlohmann::json quote_json(const NewQuote& quote) {
  return {{"documentId", quote.document_id},
          {"quoteNo", quote.quote_no},
          {"version", quote.version},
          {"expiresAt", iso_time(quote.expires_at)}};
}

// Submit and replace: a new ACTIVE version with the configured validity.
ApiResult<ApiReply> price(RequestContext& ctx, QuoteCommand command) {
  // The body is checked as a whole and the settings are read before the transaction opens, so bad
  // input or a refused amount ends the request with nothing written.
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto terms = read_terms(body);
  std::optional<std::string> adjustment;
  // The reason is demanded only for a replacement. The note built further down dereferences it,
  // which holds because errors.result() has already stopped a replacement without one.
  if (command == QuoteCommand::kReplace)
    adjustment = body.reason("adjustmentReason");
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  if (auto r = check_amount(ctx.db, terms->amount); !r)
    return std::unexpected(r.error());
  auto validity = configuration::live_integer(ctx.db, "ORDER_FULFILLMENT", "quoteExpiryMinutes");
  if (!validity)
    return std::unexpected(internal_failure(validity.error()));
  Transaction tx(ctx.db);
  auto target = begin_quote(ctx, command, *expected);
  if (!target)
    return std::unexpected(target.error());
  nlohmann::json before = nullptr;
  if (command == QuoteCommand::kReplace) {
    // Captured for the audit entry and closed before the insert, since the order may hold only one
    // active quote at a time.
    before = {{"quoteNo", target->active->quote_no}, {"ownerAmountMinor", target->active->amount}};
    if (auto r = close_quote(ctx.db, target->active->id, "SUPERSEDED", target->now); !r)
      return std::unexpected(r.error());
  }
  // The setting is in minutes and insert_quote expects milliseconds: 1440 minutes become
  // 86,400,000, one day after the command's time.
  auto quote = insert_quote(ctx.db, *target, *terms, adjustment, std::nullopt, *validity * 60'000);
  if (!quote)
    return std::unexpected(quote.error());
  // Still the status from before this command. The timeline therefore shows PENDING_QUOTE to
  // PENDING_OWNER_CONFIRMATION for a first quote, and the same status on both sides for a
  // replacement.
  const std::string& status = target->order.status;
  std::string note;
  // A replacement needs no move, because it is only accepted while the order is already waiting
  // for the owner.
  if (command == QuoteCommand::kSubmit) {
    if (auto r = move_status(ctx.db, target->order.id, status, "PENDING_OWNER_CONFIRMATION",
                             target->now);
        !r)
      return std::unexpected(r.error());
    note = "提交报价 " + quote->quote_no + "，等待老板确认";
  } else {
    note = "重新报价 " + quote->quote_no + "：" + *adjustment;
  }
  if (auto r = append_timeline(ctx.db, target->order.id, status, "PENDING_OWNER_CONFIRMATION", note,
                               target->audit.actor_name, target->now);
      !r)
    return std::unexpected(r.error());
  AuditEntry entry;
  entry.action = command == QuoteCommand::kSubmit ? "ORDER_QUOTE_SUBMIT" : "ORDER_QUOTE_REPLACE";
  entry.action_label = command == QuoteCommand::kSubmit ? "提交首次报价" : "重新报价";
  entry.reason = adjustment.value_or("");
  entry.before = std::move(before);
  entry.after = terms_json(*terms);
  entry.after["quote"] = quote_json(*quote);
  return reply_with_order(ctx, tx, target->audit, target->order, std::move(entry));
}

ApiResult<ApiReply> submit_quote(RequestContext& ctx) {
  return price(ctx, QuoteCommand::kSubmit);
}
ApiResult<ApiReply> replace_quote(RequestContext& ctx) {
  return price(ctx, QuoteCommand::kReplace);
}

// Brings back an earlier quote by copying its terms into a new active version; the old row keeps
// its status and is linked through restored_from_id. The terms come from storage, so they do not
// pass through read_terms or check_amount.
ApiResult<ApiReply> restore_quote(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.version("expectedVersion");
  auto reason = body.reason("reason");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto allowed = configuration::live_boolean(ctx.db, "ORDER_FULFILLMENT", "quoteRestoreAllowed");
  if (!allowed)
    return std::unexpected(internal_failure(allowed.error()));
  if (!*allowed)
    return std::unexpected(
        make_error(409, "QUOTE_RESTORE_DISABLED", "当前配置不允许恢复报价，请联系管理员"));
  Transaction tx(ctx.db);
  // Because due expiries are written here, a quote whose time has just run out is already EXPIRED
  // when the source is looked up below, and can be restored by this same request.
  auto target = begin_quote(ctx, QuoteCommand::kRestore, *expected);
  if (!target)
    return std::unexpected(target.error());
  // Only this order's quotes are found: another order's id reads as unknown here.
  auto source = ctx.db.prepare(
      "SELECT id, quote_no, status, owner_amount_minor, estimated_duration_minutes, "
      "cost_deduction_rate_bps, description FROM order_quotes WHERE document_id = ?1 AND "
      "order_id = ?2");
  if (!source)
    return std::unexpected(internal_failure(source.error()));
  if (!source->bind(1, ctx.route.param("quoteId")).bind(2, target->order.id).step()) {
    if (!source->error().empty())
      return std::unexpected(internal_failure(source->error()));
    return std::unexpected(make_error(404, "QUOTE_NOT_FOUND", "本订单没有这个报价"));
  }
  int64_t source_id = source->int_at(0);
  std::string source_no = source->text_at(1), source_status = source->text_at(2);
  // Checked after begin_quote has raised the version, so this refusal too relies on leaving
  // without a commit.
  if (!is_restorable_quote_status(source_status)) {
    return std::unexpected(
        state_conflict("只能恢复已过期、已被替代或已取消的报价，报价 " + source_no + " 不是终态"));
  }
  // The amount starts at 0 only until the stored text is parsed; it is filled in before the terms
  // are used. Text that cannot be parsed is reported as an internal failure, since the client did
  // not supply it.
  QuoteTerms terms{0, source->int_at(4), source->int_at(5), source->text_at(6)};
  auto amount = parse_amount_minor(source->text_at(3));
  if (!amount)
    return std::unexpected(internal_failure("a stored quote holds an unreadable amount"));
  terms.amount = *amount;
  nlohmann::json before = nullptr;
  // Unlike a replacement, a restore may find no active quote, for example after the last one
  // expired. Then there is nothing to close and the audit entry's earlier state stays null.
  if (target->active) {
    before = {{"quoteNo", target->active->quote_no}, {"ownerAmountMinor", target->active->amount}};
    if (auto r = close_quote(ctx.db, target->active->id, "SUPERSEDED", target->now); !r)
      return std::unexpected(r.error());
  }
  // A restored quote gets the fixed kRestoredQuoteLifetimeMs, counted from now, and not the
  // configured validity or what was left of the source's time.
  auto quote =
      insert_quote(ctx.db, *target, terms, std::nullopt, source_id, kRestoredQuoteLifetimeMs);
  if (!quote)
    return std::unexpected(quote.error());
  const std::string& status = target->order.status;
  // The order moves only if it was waiting for a price. If an active quote was superseded, it is
  // already waiting for the owner.
  if (status == "PENDING_QUOTE") {
    if (auto r = move_status(ctx.db, target->order.id, status, "PENDING_OWNER_CONFIRMATION",
                             target->now);
        !r)
      return std::unexpected(r.error());
  }
  if (auto r = append_timeline(ctx.db, target->order.id, status, "PENDING_OWNER_CONFIRMATION",
                               "恢复报价 " + source_no + " 为 " + quote->quote_no + "：" + *reason,
                               target->audit.actor_name, target->now);
      !r)
    return std::unexpected(r.error());
  AuditEntry entry;
  entry.action = "ORDER_QUOTE_RESTORE";
  entry.action_label = "恢复历史报价";
  entry.reason = *reason;
  entry.before = std::move(before);
  entry.after = terms_json(terms);
  entry.after["quote"] = quote_json(*quote);
  entry.after["restoredFrom"] = {{"documentId", ctx.route.param("quoteId")},
                                 {"quoteNo", source_no},
                                 {"status", source_status}};
  return reply_with_order(ctx, tx, target->audit, target->order, std::move(entry));
}

// Ends the custom request itself, not just its quote: the active quote, if there is one, becomes
// CANCELLED and the order CLOSED.
ApiResult<ApiReply> cancel_quote(RequestContext& ctx, EventBus& bus) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.version("expectedVersion");
  auto reason = body.reason("reason");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  auto target = begin_quote(ctx, QuoteCommand::kCancel, *expected);
  if (!target)
    return std::unexpected(target.error());
  nlohmann::json before = {{"status", target->order.status}};
  if (target->active) {
    before["quoteNo"] = target->active->quote_no;
    if (auto r = close_quote(ctx.db, target->active->id, "CANCELLED", target->now); !r)
      return std::unexpected(r.error());
  }
  const std::string& status = target->order.status;
  // The events returned by the move are kept until the reply exists. Publishing them here would
  // announce a closed order even if a later step failed.
  auto ended = move_status(ctx.db, target->order.id, status, "CLOSED", target->now);
  if (!ended)
    return std::unexpected(ended.error());
  if (auto r = append_timeline(ctx.db, target->order.id, status, "CLOSED",
                               "取消自定义需求：" + *reason, target->audit.actor_name, target->now);
      !r)
    return std::unexpected(r.error());
  AuditEntry entry;
  entry.action = "ORDER_QUOTE_CANCEL";
  entry.action_label = "取消自定义需求";
  entry.reason = *reason;
  entry.before = std::move(before);
  entry.after = {{"status", "CLOSED"}};
  auto reply = reply_with_order(ctx, tx, target->audit, target->order, std::move(entry));
  // On failure the events are dropped with the reply, so nobody is told of a change that did not
  // go through.
  if (!reply)
    return reply;
  // The closed order's chat turned read-only: told after the commit, like any chat change.
  for (auto& event : *ended) {
    event.request_id = ctx.request_id;
    // Each turn wraps the callback built so far and stores the result back, so with two events
    // both are published and whatever after_reply already held is kept.
    reply->after_reply = then_publish(std::move(reply->after_reply), bus, std::move(event));
  }
  return reply;
}

// The columns are written with the alias o, the same one the filters in list_pending use for the
// order table.
constexpr SortKey kPendingSorts[] = {{"createdAt", "o.created_at", "o.id"}};

// The queue: custom orders waiting for a price, the longest waiting first.
ApiResult<ApiReply> list_pending(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto request = read_list_request(query, kPendingSorts, "createdAt:asc");
  auto game = query.text("gameId", {.required = false, .max_chars = 64});
  auto service_type = query.text("serviceTypeId", {.required = false, .max_chars = 64});
  auto provider_no =
      query.text("designatedServiceProviderNo", {.required = false, .max_chars = 32});
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  // The same reading serves the sweep and the summaries, so a quote cannot count as running in one
  // and expired in the other. Sweeping before the query puts orders whose quote has just lapsed
  // into this very page.
  int64_t now = now_millis();
  if (auto r = expire_due_quotes(ctx.db, now); !r)
    return std::unexpected(r.error());
  ListQuery list = order_row_query();
  list.where("o.status = 'PENDING_QUOTE' AND o.order_type = 'CUSTOM'", {});
  // An empty filter counts as not given. An unknown id makes the subquery yield NULL, which equals
  // nothing in SQL, so the page comes back empty instead of failing. The two filters below behave
  // the same way.
  if (game && !game->empty())
    list.where("o.game_id = (SELECT id FROM games WHERE document_id = ?)", {*game});
  if (service_type && !service_type->empty())
    list.where("o.service_type_id = (SELECT id FROM service_types WHERE document_id = ?)",
               {*service_type});
  if (provider_no && !provider_no->empty()) {
    list.where(
        "o.designated_provider_id = (SELECT id FROM service_providers WHERE provider_no = ? "
        "COLLATE NOCASE)",
        {*provider_no});
  }
  Database& db = ctx.db;
  // The row callback can only return JSON, so the first summary error is stored here and turned
  // into the reply's error after the run. The null put in the affected row never reaches the
  // client.
  std::optional<ApiError> failure;
  auto page = list.run(db, *request, [&](const Statement& row) {
    nlohmann::json out = order_row(row);
    // Column 0 of order_row_query is used as the order's internal id; changing the order of its
    // columns would attach the wrong summaries.
    auto summary = quote_summary(db, row.int_at(0), now);
    if (!summary && !failure)
      failure = summary.error();
    out["quoteSummary"] = summary ? std::move(*summary) : nlohmann::json(nullptr);
    return out;
  });
  if (!page)
    return std::unexpected(page.error());
  if (failure)
    return std::unexpected(*failure);
  return list_reply(std::move(*page), *request);
}

}  // namespace

// Binds the handlers to their route names. Cancelling is the only one that publishes events, so
// its lambda captures the event bus by reference, and the bus has to outlive the registered
// routes.
void register_quote_routes(RouteRegistry& routes, ModuleServices& services) {
  routes.add("admin_get_admin_esports_v1_quotes_pending", {list_pending});
  routes.add("admin_post_admin_esports_v1_orders_orderId_quotes", {submit_quote});
  routes.add("admin_post_admin_esports_v1_orders_orderId_quotes_replace", {replace_quote});
  routes.add("admin_post_admin_esports_v1_orders_orderId_quotes_quoteId_restore", {restore_quote});
  routes.add("admin_post_admin_esports_v1_orders_orderId_quote_cancel",
             {[&bus = services.events](RequestContext& ctx) { return cancel_quote(ctx, bus); }});
}

const DomainModule kQuotesModule{.name = "quotes",
                                 .create_schema = create_quote_schema,
                                 .register_routes = register_quote_routes,
                                 .seed_demo = seed_quote_demo};

}  // namespace quvo::server::orders
