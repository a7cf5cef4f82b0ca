/*
 * Keeps wallet balances and their ledger entries in step. A caller opens a transaction, gets a
 * wallet id from provider_wallet, which creates the wallet on first use, and hands signed changes
 * to post. That function checks the resulting balances, stores them on the wallet and appends an
 * entry with the same figures. Because wallets start at zero, ledger_breaches can recompute each
 * balance from the entries and report differences.
 */
#include "money/ledger.h"

#include "crypto.h"
#include "demo_world.h"
#include "request_reader.h"

namespace quvo::server::money {

// The builtin reports overflow instead of performing a signed addition that would be undefined
// behaviour: INT64_MAX plus 1 gives nullopt.
std::optional<int64_t> checked_add(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return std::nullopt;
  return out;
}

std::optional<int64_t> checked_mul_div(int64_t a, int64_t b, int64_t divisor) {
  if (divisor <= 0)
    return std::nullopt;
  // The product of two int64 values is at most 2^126 in size, so it cannot overflow here, even
  // when only the quotient fits int64.
  __int128 product = static_cast<__int128>(a) * b;
  // Division truncates toward zero, hence the correction below: -7 * 1 / 2 gives -3 with a
  // remainder, then becomes -4.
  __int128 quotient = product / divisor;
  // Rounded down for negative products too.
  if (product % divisor != 0 && product < 0)
    quotient -= 1;
  // Tested after the rounding, which can itself push a quotient below INT64_MIN.
  if (quotient > INT64_MAX || quotient < INT64_MIN)
    return std::nullopt;
  return static_cast<int64_t>(quotient);
}

namespace {

// Shows the balances as they were before the refused posting.
ApiError insufficient(int64_t available, int64_t frozen) {
  return make_error(409, "INSUFFICIENT_BALANCE", "钱包余额不足",
                    {{"availableAmountMinor", std::to_string(available)},
                     {"frozenAmountMinor", std::to_string(frozen)}});
}

}  // namespace

ApiResult<PostedEntry> post(Database& db, const Posting& posting) {
  // The wallet update and the ledger insert are separate statements; outside a transaction, a
  // failure between them would leave a balance with no entry to explain it.
  if (!db.in_transaction())
    return std::unexpected(internal_failure("a ledger posting outside a transaction"));
  auto wallet =
      db.prepare("SELECT available_minor, frozen_minor FROM wallet_accounts WHERE id = ?1");
  if (!wallet)
    return std::unexpected(internal_failure(wallet.error()));
  wallet->bind(1, posting.wallet_id);
  if (!wallet->step())
    return std::unexpected(internal_failure("posting to a missing wallet: " + wallet->error()));
  auto available = parse_amount_minor(wallet->text_at(0));
  auto frozen = parse_amount_minor(wallet->text_at(1));
  if (!available || !frozen)
    return std::unexpected(internal_failure("a wallet holds an unreadable balance"));
  auto available_after = checked_add(*available, posting.available_delta);
  auto frozen_after = checked_add(*frozen, posting.frozen_delta);
  // Exactly zero is allowed. With 300 available, a delta of -300 passes and -500 is refused. Both
  // balances are checked before anything is written.
  if (!available_after || !frozen_after || *available_after < 0 || *frozen_after < 0)
    return std::unexpected(insufficient(*available, *frozen));
  // The total must stay representable too, or the account pages could not show it.
  if (!checked_add(*available_after, *frozen_after))
    return std::unexpected(insufficient(*available, *frozen));
  // Writes absolute balances computed from the read above, so that read and this update must
  // belong to the same transaction.
  auto update = db.prepare(
      "UPDATE wallet_accounts SET available_minor = ?2, frozen_minor = ?3, updated_at = ?4 "
      "WHERE id = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, posting.wallet_id)
      .bind(2, std::to_string(*available_after))
      .bind(3, std::to_string(*frozen_after))
      .bind(4, posting.occurred_at);
  if (auto r = update->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // The first entry is numbered from 1000001.
  auto next = db.prepare("SELECT COALESCE(MAX(id), 0) + 1 FROM ledger_entries");
  if (!next || !next->step())
    return std::unexpected(internal_failure("numbering a ledger entry"));
  PostedEntry posted{numbered("L", 1'000'000 + next->int_at(0)), *available_after, *frozen_after};
  auto insert = db.prepare(
      "INSERT INTO ledger_entries(entry_no, wallet_id, entry_type, description, "
      "available_delta_minor, frozen_delta_minor, available_after_minor, frozen_after_minor, "
      "business_type, business_no, occurred_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
      "?11)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  // Deltas are bound as integers, which lets ledger_breaches sum them in SQL.
  insert->bind(1, posted.entry_no)
      .bind(2, posting.wallet_id)
      .bind(3, posting.entry_type)
      .bind(4, posting.description)
      .bind(5, posting.available_delta)
      .bind(6, posting.frozen_delta)
      .bind(7, *available_after)
      .bind(8, *frozen_after)
      .bind(9, posting.business_type)
      .bind(10, posting.business_no)
      .bind(11, posting.occurred_at);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  return posted;
}

// Replaces the first character with WD. The empty check matters because substr(1) on an empty view
// throws.
std::string provider_account_no(std::string_view provider_no) {
  return "WD" + std::string(provider_no.substr(provider_no.empty() ? 0 : 1));
}

ApiResult<int64_t> provider_wallet(Database& db, const std::string& provider_document_id,
                                   int64_t now) {
  // The left join answers two questions at once: no row means no such provider, and a NULL wallet
  // id means the provider has no wallet yet.
  auto provider = db.prepare(
      "SELECT p.provider_no, w.id FROM service_providers p LEFT JOIN wallet_accounts w ON "
      "w.holder_type = 'SERVICE_PROVIDER' AND w.holder_document_id = p.document_id WHERE "
      "p.document_id = ?1");
  if (!provider)
    return std::unexpected(internal_failure(provider.error()));
  provider->bind(1, provider_document_id);
  if (!provider->step()) {
    if (!provider->error().empty())
      return std::unexpected(internal_failure(provider->error()));
    return std::unexpected(make_error(404, "SERVICE_PROVIDER_NOT_FOUND", "打手不存在",
                                      {{"serviceProviderId", provider_document_id}}));
  }
  if (!provider->is_null(1))
    return provider->int_at(1);
  std::string provider_no = provider->text_at(0);
  // The text '0' matches the zero sum ledger_breaches computes for a wallet without entries.
  auto open = db.prepare(
      "INSERT INTO wallet_accounts(document_id, account_no, holder_type, holder_document_id, "
      "available_minor, frozen_minor, created_at, updated_at) VALUES(?4, ?1, 'SERVICE_PROVIDER', "
      "?2, '0', '0', ?3, ?3)");
  if (!open)
    return std::unexpected(internal_failure(open.error()));
  open->bind(1, provider_account_no(provider_no)).bind(2, provider_document_id).bind(3, now);
  open->bind(4, crypto::uuid_v4());
  if (auto r = open->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  return db.last_insert_id();
}

// The left join keeps wallets that have no entries; their sums count as 0.
std::expected<std::string, std::string> ledger_breaches(Database& db) {
  auto rows = db.prepare(
      "SELECT w.account_no, w.available_minor, w.frozen_minor, "
      "COALESCE(SUM(e.available_delta_minor), 0), COALESCE(SUM(e.frozen_delta_minor), 0) "
      "FROM wallet_accounts w LEFT JOIN ledger_entries e ON e.wallet_id = w.id GROUP BY w.id "
      "ORDER BY w.id");
  if (!rows)
    return std::unexpected(rows.error());
  std::string out;
  while (rows->step()) {
    // Compares text, so a balance must be written exactly as std::to_string prints it. A wallet at
    // 250/500 whose entries sum to 300/500 is reported with both pairs.
    if (rows->text_at(1) != std::to_string(rows->int_at(3)) ||
        rows->text_at(2) != std::to_string(rows->int_at(4))) {
      out += rows->text_at(0) + ": wallet " + rows->text_at(1) + "/" + rows->text_at(2) +
             ", ledger " + std::to_string(rows->int_at(3)) + "/" + std::to_string(rows->int_at(4)) +
             "\n";
    }
  }
  // A failed step also ends the loop; without this check a partial read could pass for balanced
  // books.
  if (!rows->error().empty())
    return std::unexpected(rows->error());
  return out;
}

}  // namespace quvo::server::money
