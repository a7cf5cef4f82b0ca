// The one way money moves: every module posts a wallet's change here, inside its own
// transaction, and the ledger row with the balances after is written with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api_error.h"
#include "database.h"

namespace quvo::server::money {

// a + b, or nullopt when the sum leaves int64.
std::optional<int64_t> checked_add(int64_t a, int64_t b);
// a * b / divisor rounded down, in 128 bits; nullopt when the result leaves int64 or the divisor
// is not positive.
std::optional<int64_t> checked_mul_div(int64_t a, int64_t b, int64_t divisor);

struct Posting {
  int64_t wallet_id = 0;
  std::string entry_type;  // a value of PAYMENT_LEDGER_ENTRY_TYPE
  std::string description;
  int64_t available_delta = 0;
  int64_t frozen_delta = 0;
  std::string business_type;  // a value of PAYMENT_LEDGER_BUSINESS_TYPE
  std::string business_no;
  int64_t occurred_at = 0;
};

struct PostedEntry {
  std::string entry_no;
  int64_t available_after = 0;
  int64_t frozen_after = 0;
};

// Applies the posting to the wallet and appends its ledger entry. Must run inside the caller's
// transaction. A balance that would fall below zero is 409 INSUFFICIENT_BALANCE and changes
// nothing; a sum outside int64 is refused the same way rather than wrapped.
ApiResult<PostedEntry> post(Database& db, const Posting& posting);

// "WD200001" for provider D200001.
std::string provider_account_no(std::string_view provider_no);

// The wallet of a service provider (by document id), opened with zero balances when it has
// none yet; 404 SERVICE_PROVIDER_NOT_FOUND when there is no such provider.
ApiResult<int64_t> provider_wallet(Database& db, const std::string& provider_document_id,
                                   int64_t now);

// Wallets whose balances differ from the sum of their ledger entries, as "accountNo: ..." lines;
// empty when the books balance. For tests and the demo seed's own check.
std::expected<std::string, std::string> ledger_breaches(Database& db);

}  // namespace quvo::server::money
