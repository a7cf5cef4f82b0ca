// Quotes of custom orders: the pending queue, submit, replace, restore and cancel, the expiry of
// quotes past their validity, and the `quoteSummary` other order replies carry.
//
// A custom order waits in PENDING_QUOTE until a quote is submitted; it then waits for the owner
// (PENDING_OWNER_CONFIRMATION) while its one ACTIVE quote is valid. A replacement supersedes
// the ACTIVE quote, a restore copies a terminal quote into a new version, and a cancel closes
// the order. Every quote keeps its row: the history is the chain of versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "database.h"
#include "request_context.h"

namespace quvo::server::orders {

// The lifetime of a restored quote, whatever the configured validity of a new one.
inline constexpr int64_t kRestoredQuoteLifetimeMs = 30LL * 60 * 1000;

enum class QuoteCommand { kSubmit, kReplace, kRestore, kCancel };

// What the order must be for the command: a CUSTOM order, in the command's statuses, with or
// without an ACTIVE quote. The refusal's message, or nothing when the command may run.
std::optional<std::string> quote_command_refusal(QuoteCommand command, std::string_view order_type,
                                                 std::string_view status, bool has_active_quote);
// EXPIRED, SUPERSEDED and CANCELLED quotes can be restored; ACTIVE and ACCEPTED ones cannot.
bool is_restorable_quote_status(std::string_view status);

// The latest quote of the order as {documentId, quoteNo, version, status, ownerAmountMinor},
// or null when it has none. An ACTIVE quote past its validity at `now_ms` reads as EXPIRED
// even before the expiry was written.
ApiResult<nlohmann::json> quote_summary(Database& db, int64_t order_id, int64_t now_ms);

// Writes the expiries due at `now_ms`: each ACTIVE quote past its validity becomes EXPIRED and
// its order, still waiting for the owner, goes back to PENDING_QUOTE. Joins the caller's
// transaction when there is one. Returns how many quotes expired.
ApiResult<int> expire_due_quotes(Database& db, int64_t now_ms);

std::expected<void, std::string> create_quote_schema(Database& db);
// Quotes in every state on the demo's custom orders. Runs after the orders' demo part.
DemoStep seed_quote_demo(Database& db, DemoWorld& world);
void register_quote_routes(RouteRegistry& routes, ModuleServices& services);

extern const DomainModule kQuotesModule;

}  // namespace quvo::server::orders
