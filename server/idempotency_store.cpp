/*
 * Keeps one database record per actor, operation and key to decide whether a write request runs or
 * gets its earlier reply. A caller runs the request only after claim returns kStarted, then ends
 * the claim with complete, which stores the reply for replay, or with release, which deletes the
 * record so that the key can start afresh. Age limits let claim take over old records, and prune
 * deletes those past retention.
 */
#include "idempotency_store.h"

#include "schema.h"

namespace quvo::server {

ApiResult<IdempotencyClaim> IdempotencyStore::claim(Database& db, const std::string& actor,
                                                    const std::string& operation_id,
                                                    const std::string& key,
                                                    const std::string& request_hash) {
  auto failure = [](const std::string& what) { return std::unexpected(internal_failure(what)); };
  int64_t now = now_millis();
  // The lookup and the insert share one transaction, so the decision and the new claim belong
  // together. Returns before the commit have written nothing that needs keeping.
  Transaction tx(db);
  if (!tx.began())
    return failure(tx.error());
  auto find = db.prepare(
      "SELECT request_hash, state, response_status, response_body, created_at "
      "FROM idempotency_records WHERE actor = ?1 AND operation_id = ?2 AND idempotency_key = ?3");
  if (!find)
    return failure(find.error());
  find->bind(1, actor).bind(2, operation_id).bind(3, key);
  if (find->step()) {
    std::string stored_hash = find->text_at(0);
    std::string state = find->text_at(1);
    int64_t created = find->int_at(4);
    // Only running records go stale; a finished one stays replayable until retention ends. With
    // the 120,000 ms limit, a claim created at 1,000,000 still counts as in progress at 1,120,000
    // and is stale from 1,120,001.
    bool stale = state == "running" && created < now - kStaleRunningMs;
    bool expired = created < now - kRetentionMs;
    if (!stale && !expired) {
      // The hash is compared before the state, so a key reused with another body is reported as a
      // mismatch even while the first request is still running.
      if (stored_hash != request_hash) {
        return IdempotencyClaim{IdempotencyState::kBodyMismatch, {}};
      }
      if (state == "running") {
        return IdempotencyClaim{IdempotencyState::kInProgress, {}};
      }
      return IdempotencyClaim{IdempotencyState::kReplay,
                              {static_cast<int>(find->int_at(2)), find->text_at(3)}};
    }
  }
  // Reached when no record was found or the found one is stale or expired. OR REPLACE can displace
  // the old row only through a uniqueness constraint covering actor, operation and key. The new
  // row names no response columns, so no old reply carries over, and its age starts at now.
  auto insert = db.prepare(
      "INSERT OR REPLACE INTO idempotency_records(actor, operation_id, idempotency_key, "
      "request_hash, state, created_at) VALUES(?1, ?2, ?3, ?4, 'running', ?5)");
  if (!insert)
    return failure(insert.error());
  insert->bind(1, actor).bind(2, operation_id).bind(3, key).bind(4, request_hash).bind(5, now);
  if (auto r = insert->run(); !r)
    return failure(r.error());
  if (auto r = tx.commit(); !r)
    return failure(r.error());
  // Reported only after the commit succeeds, so the caller never starts work on a claim that was
  // not stored.
  return IdempotencyClaim{IdempotencyState::kStarted, {}};
}

std::expected<void, std::string> IdempotencyStore::complete(Database& db, const std::string& actor,
                                                            const std::string& operation_id,
                                                            const std::string& key,
                                                            const StoredReply& reply) {
  // Leaves created_at alone, so retention counts from the claim and not from the reply. An UPDATE
  // that matches no row is no SQL error, so success here does not prove that a record existed.
  auto update = db.prepare(
      "UPDATE idempotency_records SET state = 'done', response_status = ?4, response_body = ?5 "
      "WHERE actor = ?1 AND operation_id = ?2 AND idempotency_key = ?3");
  if (!update)
    return std::unexpected(update.error());
  return update->bind(1, actor)
      .bind(2, operation_id)
      .bind(3, key)
      .bind(4, reply.status)
      .bind(5, reply.body)
      .run();
}

std::expected<void, std::string> IdempotencyStore::release(Database& db, const std::string& actor,
                                                           const std::string& operation_id,
                                                           const std::string& key) {
  auto remove = db.prepare(
      "DELETE FROM idempotency_records WHERE actor = ?1 AND operation_id = ?2 AND "
      "idempotency_key = ?3");
  if (!remove)
    return std::unexpected(remove.error());
  return remove->bind(1, actor).bind(2, operation_id).bind(3, key).run();
}

// Uses the same strict cutoff as the expiry test in claim, so it removes only records that claim
// would no longer honour, whatever their state.
std::expected<void, std::string> IdempotencyStore::prune(Database& db) {
  auto remove = db.prepare("DELETE FROM idempotency_records WHERE created_at < ?1");
  if (!remove)
    return std::unexpected(remove.error());
  return remove->bind(1, now_millis() - kRetentionMs).run();
}

}  // namespace quvo::server
