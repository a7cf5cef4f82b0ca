// Withdrawals out of owner and provider wallets to 支付宝. The request and the payout's result
// come from the payment side (module functions here); the console approves or rejects the
// manual ones. The amount stays frozen from the request until it is paid or let go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api_error.h"
#include "database.h"
#include "request_context.h"

namespace quvo::server::money {

// "138****5678" for a mobile number, "a***@example.com" for an e-mail, else the first
// character and "***"; never more than the ends of the identity.
std::string mask_payout_identity(std::string_view identity);

// How a withdrawal of `amount` is decided, from the live thresholds.
enum class Route { kAutomatic, kSingleApproval, kSecondApproval };
// At or below the automatic threshold: paid without a decision. At or above the second-review
// threshold: a second administrator must confirm. Between them: one approval.
Route route_for(int64_t amount, int64_t automatic_threshold, int64_t dual_threshold);

struct WithdrawalRequest {
  std::string holder_type;  // "OWNER" or "SERVICE_PROVIDER"
  std::string holder_document_id;
  int64_t amount = 0;
  std::string payout_identity;  // the 支付宝 account, stored whole for the payout only
  int64_t now = 0;
};

struct WithdrawalCreated {
  int64_t id = 0;
  std::string document_id;
  std::string withdrawal_no;
};

// Inside the caller's transaction: reads the fee rate and thresholds as they are now, freezes
// the amount (WITHDRAWAL_HOLD) and records the withdrawal, AUTO straight to PAYOUT_PENDING or
// MANUAL at PENDING_FIRST. 400 for a non-positive amount or an empty identity, 404 without the
// wallet, 409 INSUFFICIENT_BALANCE when the available balance is short.
ApiResult<WithdrawalCreated> request_withdrawal(Database& db, const WithdrawalRequest& request);

struct PayoutResult {
  bool paid = false;
  std::string channel_transfer_no;  // when paid
  std::string failure_code;         // when failed
  std::string failure_message;
  int64_t now = 0;
};

// Inside the caller's transaction: a PAYOUT_PENDING withdrawal becomes PAID (WITHDRAWAL_DEBIT
// from frozen) or FAILED (WITHDRAWAL_RELEASE back to available). Anything else is 409
// WITHDRAWAL_STATE_CONFLICT, so nothing is paid or released twice.
ApiResult<void> finish_payout(Database& db, const std::string& document_id,
                              const PayoutResult& result);

std::expected<void, std::string> create_withdrawal_schema(Database& db);
void register_withdrawal_routes(RouteRegistry& routes);
// Withdrawals of owners and providers in every status, mode and stage.
DemoStep seed_withdrawal_demo(Database& db, DemoWorld& world);

}  // namespace quvo::server::money
