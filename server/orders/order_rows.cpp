// What the order replies share: the row every list of orders replies with (read by one
// statement per page), and the record a command replies with.
#include "orders/orders_internal.h"
#include "schema.h"

namespace quvo::server::orders {
namespace {

// Reads three adjacent columns starting at `first`: document id, name and number. A NULL document
// id means there is no provider, and the reply gets null.
nlohmann::json list_provider(const Statement& row, int first) {
  if (row.is_null(first))
    return nullptr;
  return {{"documentId", row.text_at(first)},
          {"displayName", row.text_at(first + 1)},
          {"serviceProviderNo", row.text_at(first + 2)},
          {"avatarUrl", nullptr}};
}

}  // namespace

ListQuery order_row_query() {
  return ListQuery(kOrderRowColumns, "FROM orders o");
}

// Reads columns by position, so the indexes must move together with kOrderRowColumns. The optional
// values, such as the deadlines, become JSON null instead of an empty text or a zero time.
nlohmann::json order_row(const Statement& row) {
  std::string status = row.text_at(8);
  return nlohmann::json{
      {"documentId", row.text_at(1)},
      {"orderNo", row.text_at(2)},
      {"title", row.text_at(3)},
      {"gameName", row.text_at(4)},
      {"serviceTypeName",
       row.is_null(5) ? nlohmann::json(nullptr) : nlohmann::json(row.text_at(5))},
      {"packageName", nullptr},
      {"orderType", row.text_at(6)},
      {"fulfillmentMode", row.text_at(7)},
      {"status", status},
      {"progressPercent", row.int_at(9)},
      {"hasServiceProviderChanged", row.int_at(10) != 0},
      {"owner", row.is_null(12) ? nlohmann::json(nullptr)
                                : nlohmann::json{{"nickname", row.text_at(11)},
                                                 {"avatarUrl", nullptr},
                                                 {"ownerNo", row.text_at(12)}}},
      {"designatedServiceProvider", list_provider(row, 23)},
      {"assignedServiceProvider", list_provider(row, 26)},
      {"orderAmountMinor", row.text_at(15)},
      {"deadlineAt",
       row.is_null(16) ? nlohmann::json(nullptr) : nlohmann::json(iso_time(row.int_at(16)))},
      {"serviceDeadlineAt",
       row.is_null(17) ? nlohmann::json(nullptr) : nlohmann::json(iso_time(row.int_at(17)))},
      {"updatedAt", iso_time(row.int_at(18))},
      {"version", row.int_at(19)},
      {"availableActions",
       available_actions(status, TeamState{static_cast<int>(row.int_at(20)), row.int_at(21) > 0,
                                           row.int_at(22) != 0})}};
}

// The common end of a command: audit, reread, commit, reply. The caller has made its changes in
// `tx` and fills the rest of `entry`; module and target are overwritten here.
ApiResult<ApiReply> reply_with_order(RequestContext& ctx, Transaction& tx,
                                     const AuditContext& audit, const OrderRow& order,
                                     AuditEntry entry) {
  entry.module = "ORDER";
  entry.target = {"ORDER", order.title, order.order_no, order.document_id};
  // Recorded inside the transaction, so a change is not committed without its audit entry.
  if (auto r = record_audit(audit, tx, entry); !r)
    return std::unexpected(r.error());
  // `order` was loaded by the caller; reading again lets the reply show what the command wrote,
  // including the new version.
  auto reread = load_order(ctx.db, order.document_id);
  if (!reread)
    return std::unexpected(reread.error());
  auto record = order_record(ctx.db, *reread);
  if (!record)
    return std::unexpected(record.error());
  // Committed only once the record is built: a failure while building it returns with nothing
  // committed, and no later step can fail a command that has taken effect.
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.data = std::move(*record);
  return reply;
}

}  // namespace quvo::server::orders
