// A provider's performance figures, read from the order, dispatch, after-sales, review and
// settlement records.
#include "accounts/provider_statistics.h"

#include <limits>

#include "accounts/accounts_rules.h"
#include "request_reader.h"
#include "reviews/reviews.h"
#include "schema.h"

namespace quvo::server::accounts {

std::array<std::string, 3> provider_order_conditions(std::string_view id, std::string_view number,
                                                     std::string_view document) {
  // IS NOT also holds when the order has no assigned provider, where <> would give null and drop
  // the row. With id 7, an order under his number and assigned to nobody passes, while one
  // assigned to 7 is left to the first condition.
  std::string not_led = " AND o.assigned_provider_id IS NOT " + std::string(id);
  return {"o.assigned_provider_id = " + std::string(id),
          "o.service_provider_no = " + std::string(number) + not_led,
          "o.service_provider_no IN (SELECT number FROM business_number_pool WHERE "
          "holder_document_id = " +
              std::string(document) + " AND state = 'RETIRED')" + not_led};
}

// UNION ALL removes no duplicates, so the figures rely on the three conditions never matching the
// same order twice. Should two of them overlap, that order would be counted twice.
std::string provider_order_ids(std::string_view id, std::string_view number,
                               std::string_view document) {
  std::string ids;
  for (const auto& condition : provider_order_conditions(id, number, document))
    ids += (ids.empty() ? "" : " UNION ALL ") + std::string("SELECT o.id FROM orders o WHERE ") +
           condition;
  return ids;
}

// The statuses come from the program's own list, so they are quoted without escaping. Two active
// statuses A and B give 'A', 'B'.
std::string active_order_statuses() {
  std::string list;
  for (auto status : order_statuses()) {
    if (is_active_order_status(status))
      list += std::string(list.empty() ? "'" : ", '") + std::string(status) + "'";
  }
  return list;
}

namespace {

// The provider's orders, bound as ?1 to ?3.
std::string mine() {
  // The text ends after the first WITH table, so a figure can append either its SELECT or a comma
  // and a further table, as after_sales_sql does.
  return "WITH mine(id) AS (" + provider_order_ids("?1", "?2", "?3") + ") ";
}

// Binds ?1–?7 the same way in every figure: provider, number, document, game (or null), the
// range's ends and now. A figure that names fewer leaves the rest unbound (SQLite refuses a
// parameter a statement lacks, and the refusal changes nothing).
void bind_scope(Statement& statement, const StatisticsScope& scope) {
  statement.bind(1, scope.provider_id).bind(2, scope.provider_no);
  statement.bind(3, scope.provider_document_id);
  // A null game switches the filter off, because each query tests ?4 IS NULL before it compares
  // the game.
  if (scope.game_id)
    statement.bind(4, *scope.game_id);
  else
    statement.bind(4, nullptr);
  // An open end becomes the smallest or largest 64-bit value, so BETWEEN accepts every time on
  // that side. A null time still fails the test, which is how orders without the event drop out of
  // a count.
  statement.bind(5, scope.from.value_or(std::numeric_limits<int64_t>::min()));
  statement.bind(6, scope.to.value_or(std::numeric_limits<int64_t>::max()));
  statement.bind(7, scope.now);
}

// COUNT(*) yields one row even when nothing matches, so a missing row here is a failure and not a
// zero.
ApiResult<int64_t> count(Database& db, const std::string& sql, const StatisticsScope& scope) {
  auto statement = db.prepare(sql);
  if (!statement)
    return std::unexpected(internal_failure(statement.error()));
  bind_scope(*statement, scope);
  if (!statement->step())
    return std::unexpected(internal_failure("counting a statistic: " + statement->error()));
  return statement->int_at(0);
}

// An order counts once, at its first completion: completed at 100, reopened and completed again at
// 300, it belongs to the range holding 100. Without a timeline entry, an order now COMPLETED uses
// its last update, or else its creation. Other orders get null and are not counted.
std::string completed_sql() {
  return mine() +
         "SELECT COUNT(*) FROM (SELECT COALESCE((SELECT MIN(t.created_at) FROM order_timeline t "
         "WHERE t.order_id = o.id AND t.to_status = 'COMPLETED'), CASE WHEN o.status = "
         "'COMPLETED' THEN COALESCE(o.updated_at, o.created_at) END) AS done_at FROM mine m JOIN "
         "orders o ON o.id = m.id WHERE (?4 IS NULL OR o.game_id = ?4)) WHERE done_at BETWEEN ?5 "
         "AND ?6";
}

// The outcome is spliced in as SQL, so callers pass fixed text only. Rows are invitations and not
// orders, and the orders table is joined just for the game filter.
std::string invitations_sql(const char* outcome) {
  return "SELECT COUNT(*) FROM service_provider_invitations i JOIN orders o ON o.id = i.order_id "
         "WHERE i.target_provider_id = ?1 AND (?4 IS NULL OR o.game_id = ?4) AND " +
         std::string(outcome);
}

// An after-sale counts once per order, when its first case was opened; against a participant
// only while his participation counts after-sales, and against a lead without one.
std::string after_sales_sql() {
  // The first half takes orders where his participation counts after-sales, the second takes his
  // own orders where he has no participation row. An order he leads with that flag at 0 is
  // therefore in neither half. UNION removes duplicates, and an order without a case gets a null
  // time and drops out.
  return mine() +
         ", counted(id) AS (SELECT order_id FROM order_participants WHERE provider_id = ?1 AND "
         "after_sale_count_enabled = 1 UNION SELECT m.id FROM mine m WHERE NOT EXISTS (SELECT 1 "
         "FROM order_participants p WHERE p.order_id = m.id AND p.provider_id = ?1)) SELECT "
         "COUNT(*) FROM (SELECT (SELECT MIN(c.created_at) FROM after_sales_cases c WHERE "
         "c.order_id = k.id) AS counted_at FROM counted k JOIN orders o ON o.id = k.id WHERE (?4 "
         "IS NULL OR o.game_id = ?4)) WHERE counted_at BETWEEN ?5 AND ?6";
}

}  // namespace

ApiResult<nlohmann::json> provider_statistics(Database& db, const StatisticsScope& scope) {
  auto completed = count(db, completed_sql(), scope);
  auto rejected =
      count(db, invitations_sql("i.status = 'DECLINED' AND i.decided_at BETWEEN ?5 AND ?6"), scope);
  // A timeout happens at the expiry, whether or not the invitation was closed since.
  auto timed_out = count(db,
                         invitations_sql("(i.status = 'EXPIRED' OR (i.status = 'PENDING' AND "
                                         "i.expires_at <= ?7)) AND i.expires_at BETWEEN ?5 AND ?6"),
                         scope);
  auto after_sales = count(db, after_sales_sql(), scope);
  // Orders in progress are a present state, so this figure ignores the requested range and game.
  // Its query names only ?1 to ?3.
  StatisticsScope all_time = scope;
  all_time.from.reset();
  all_time.to.reset();
  all_time.game_id.reset();
  auto active = count(db,
                      mine() +
                          "SELECT COUNT(*) FROM mine m JOIN orders o ON o.id = m.id WHERE o.status "
                          "IN (" +
                          active_order_statuses() + ")",
                      all_time);
  // All the counts have run by now, and the first failure in this order is the one reported.
  for (const auto* figure : {&completed, &rejected, &timed_out, &after_sales, &active}) {
    if (!*figure)
      return std::unexpected(figure->error());
  }
  auto settlements = db.prepare(
      "SELECT status, SUM(final_amount_minor) FROM service_provider_settlements WHERE "
      "provider_id = ?1 GROUP BY status ORDER BY status");
  if (!settlements)
    return std::unexpected(internal_failure(settlements.error()));
  settlements->bind(1, scope.provider_id);
  nlohmann::json summary = nlohmann::json::object();
  // Sums go out as text, so an amount above 2^53 stays exact in clients that read JSON numbers as
  // doubles. A status without settlements has no key.
  while (settlements->step())
    summary[settlements->text_at(0)] = std::to_string(settlements->int_at(1));
  if (!settlements->error().empty())
    return std::unexpected(internal_failure(settlements->error()));
  nlohmann::json rating = reviews::public_rating(db, scope.provider_id);
  return nlohmann::json{{"completedOrderCount", *completed},
                        {"assignmentRejectionCount", *rejected},
                        {"assignmentAcceptanceTimeoutCount", *timed_out},
                        {"afterSaleCount", *after_sales},
                        {"activeOrderCount", *active},
                        {"reviewCount", rating["reviewCount"]},
                        {"averageRating", rating["averageRating"]},
                        {"settlementSummary", std::move(summary)}};
}

ApiResult<ApiReply> get_provider_statistics(RequestContext& ctx, ModuleServices&) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  auto game = query.text("gameId", {.required = false, .max_chars = 64});
  // Both ends are inclusive, so equal times are accepted and cover a single millisecond.
  if (from && to && *from > *to)
    query.refuse("from", "开始时间不能晚于结束时间");
  StatisticsScope scope;
  if (game && !game->empty()) {
    auto row = ctx.db.prepare("SELECT id FROM games WHERE document_id = ?1");
    if (!row)
      return std::unexpected(internal_failure(row.error()));
    if (row->bind(1, *game).step())
      scope.game_id = row->int_at(0);
    else
      query.refuse("gameId", "游戏不存在");
  }
  // Query errors are answered before the provider is looked up, so a bad range gives a 422 even
  // for an unknown provider.
  if (!errors.empty()) {
    ApiError error = errors.to_error();
    // A code of its own: VALIDATION_ERROR is always a 400.
    error.status = 422;
    error.code = "SERVICE_PROVIDER_STATISTICS_QUERY_INVALID";
    return std::unexpected(error);
  }
  auto provider = ctx.db.prepare(
      "SELECT id, provider_no, document_id FROM service_providers WHERE "
      "document_id = ?1");
  if (!provider)
    return std::unexpected(internal_failure(provider.error()));
  if (!provider->bind(1, ctx.route.param("service_providerId")).step())
    return std::unexpected(make_error(404, "SERVICE_PROVIDER_NOT_FOUND", "打手账号不存在"));
  scope.provider_id = provider->int_at(0);
  scope.provider_no = provider->text_at(1);
  scope.provider_document_id = provider->text_at(2);
  provider->reset();
  scope.from = from;
  scope.to = to;
  // The clock is read once, so all the figures judge expiry against the same moment.
  scope.now = now_millis();
  auto figures = provider_statistics(ctx.db, scope);
  if (!figures)
    return std::unexpected(figures.error());
  ApiReply reply;
  reply.data = std::move(*figures);
  return reply;
}

}  // namespace quvo::server::accounts
