/*
 * Carries events from rows of outbox_events to a delivery callback and records how each attempt
 * ended. enqueue writes a PENDING row through the caller's transaction; dispatch_outbox later
 * claims it as PROCESSING, calls the delivery and stores DELIVERED, PENDING for another try, or
 * DEAD. OutboxDispatcher repeats such rounds on its own thread and sleeps in between on a
 * condition variable, which wake and the destructor signal. The table needs the columns from
 * create_outbox_schema before any of this runs.
 */
#include "system/outbox.h"

#include <cstdio>
#include <vector>

#include "json_input.h"
#include "schema.h"
#include "system/added_columns.h"

namespace quvo::server::system {

// Eight digits is a minimum width: 42 gives EVT00000042, while a nine-digit id is longer and not
// cut. The buffer holds the prefix and any 64-bit number.
std::string outbox_document_id(int64_t id) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "EVT%08lld", static_cast<long long>(id));
  return buffer;
}

// SQLite accepts an added NOT NULL column only with a non-null default, so those three carry one
// and the rest may be NULL.
std::expected<void, std::string> create_outbox_schema(Database& db) {
  static constexpr AddedColumn kColumns[] = {
      {"outbox_events", "aggregate_type", "TEXT NOT NULL DEFAULT 'SYSTEM'"},
      {"outbox_events", "aggregate_business_no", "TEXT"},
      {"outbox_events", "payload", "TEXT NOT NULL DEFAULT '{}'"},
      {"outbox_events", "attempts", "INTEGER NOT NULL DEFAULT 0"},
      {"outbox_events", "failure_summary", "TEXT"},
      {"outbox_events", "failure_code", "TEXT"},
      {"outbox_events", "updated_at", "INTEGER"},
  };
  return add_missing_columns(db, kColumns);
}

ApiResult<void> enqueue(Transaction& tx, const OutboxEvent& event) {
  auto insert = tx.db().prepare(
      "INSERT INTO outbox_events(topic, status, created_at, updated_at, aggregate_type, "
      "aggregate_business_no, payload) VALUES(?1, 'PENDING', ?2, ?2, ?3, ?4, ?5)");
  if (!insert)
    return std::unexpected(internal_failure("enqueueing an event: " + insert.error()));
  // One clock value fills both created_at and updated_at through ?2. An empty business number is
  // stored as NULL, not as an empty string.
  insert->bind(1, event.event_type)
      .bind(2, now_millis())
      .bind(3, event.aggregate_type)
      .bind(4, event.aggregate_business_no.empty()
                   ? std::optional<std::string>()
                   : std::optional<std::string>(event.aggregate_business_no))
      .bind(5, event.payload.dump());
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure("enqueueing an event: " + r.error()));
  return {};
}

// The returned function holds a reference, so the bus must outlive it. Exceptions become error
// values here because dispatch_outbox catches none: one escaping on the dispatcher's thread would
// end the process.
OutboxDelivery bus_delivery(EventBus& bus) {
  return [&bus](const DomainEvent& event) -> std::expected<void, std::string> {
    try {
      bus.publish(event);
    } catch (const std::exception& error) {
      return std::unexpected(std::string("事件订阅方处理失败：") + error.what());
    } catch (...) {
      return std::unexpected(std::string("事件订阅方处理失败"));
    }
    return {};
  };
}

ApiResult<int> dispatch_outbox(Database& db, const OutboxDelivery& deliver) {
  struct Pending {
    int64_t id;
    std::string type;
    std::string payload;
    int64_t attempts;
  };
  // The batch, at most 200 rows by ascending id, is copied out and its statement closed before any
  // row is updated or handed on.
  std::vector<Pending> pending;
  {
    auto list = db.prepare(
        "SELECT id, topic, payload, attempts FROM outbox_events WHERE status = 'PENDING' "
        "ORDER BY id LIMIT 200");
    if (!list)
      return std::unexpected(internal_failure(list.error()));
    while (list->step())
      pending.push_back({list->int_at(0), list->text_at(1), list->text_at(2), list->int_at(3)});
    // step gives false both at the end and on an error, so without this check a failed read would
    // pass for an empty outbox.
    if (!list->error().empty())
      return std::unexpected(internal_failure(list->error()));
  }
  int delivered = 0;
  for (const auto& event : pending) {
    int64_t attempts = event.attempts + 1;
    // The claim: only the dispatcher whose update still finds the event pending tries it.
    auto claim = db.prepare(
        "UPDATE outbox_events SET status = 'PROCESSING', attempts = ?2, updated_at = ?3 "
        "WHERE id = ?1 AND status = 'PENDING'");
    if (!claim)
      return std::unexpected(internal_failure(claim.error()));
    claim->bind(1, event.id).bind(2, attempts).bind(3, now_millis());
    if (auto r = claim->run(); !r)
      return std::unexpected(internal_failure(r.error()));
    // Zero changed rows means the event is no longer PENDING, so it is skipped without a delivery.
    if (db.changes() != 1)
      continue;
    // A payload that does not parse never reaches the delivery but counts as a failed attempt like
    // any other.
    auto payload = parse_json_input(event.payload);
    std::expected<void, std::string> outcome =
        payload ? deliver({.type = event.type,
                           .payload = *payload,
                           .audience = {},
                           .permission = "",
                           .request_id = "",
                           .occurred_at = "",
                           .alternative_permission = ""})
                : std::unexpected(std::string("事件负载不是有效的 JSON"));
    auto update = db.prepare(
        "UPDATE outbox_events SET status = ?2, attempts = ?3, failure_summary = ?4, "
        "failure_code = ?5, updated_at = ?6 WHERE id = ?1");
    if (!update)
      return std::unexpected(internal_failure(update.error()));
    if (outcome) {
      ++delivered;
      // Success also clears the summary and code left by an earlier failed attempt.
      update->bind(1, event.id).bind(2, "DELIVERED").bind(3, attempts).bind(4, nullptr);
      update->bind(5, nullptr);
    } else {
      // With a limit of 5, a failure on attempt 4 goes back to PENDING and one on attempt 5
      // becomes DEAD, which the query above no longer selects.
      update->bind(1, event.id)
          .bind(2, attempts >= kMaxOutboxAttempts ? "DEAD" : "PENDING")
          .bind(3, attempts)
          .bind(4, outcome.error())
          .bind(5, "DELIVERY_FAILED");
    }
    update->bind(6, now_millis());
    if (auto r = update->run(); !r)
      return std::unexpected(internal_failure(r.error()));
  }
  return delivered;
}

OutboxDispatcher::OutboxDispatcher(DatabasePool& pool, OutboxDelivery deliver,
                                   std::chrono::milliseconds interval)
    : pool_(pool), deliver_(std::move(deliver)), interval_(interval) {
  // Started last, when every member that run uses has been built.
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

// The join happens when thread_ is destroyed. Being declared last it goes first, while the mutex,
// condition variable and delivery still exist; a round in progress is finished before that.
OutboxDispatcher::~OutboxDispatcher() {
  thread_.request_stop();
  woken_.notify_all();
}

void OutboxDispatcher::wake() {
  {
    // Setting the flag under the mutex keeps a wake that arrives during a round: the next wait
    // sees it and returns at once.
    std::lock_guard lock(mutex_);
    pending_wake_ = true;
  }
  woken_.notify_all();
}

void OutboxDispatcher::run(std::stop_token stop) {
  // An attempt cut short when the server stopped counts as failed and is pending again.
  if (auto db = pool_.connection()) {
    // Only the status is reset. The claim already stored the attempt number, so an event
    // interrupted on attempt 2 is next tried as attempt 3.
    if (auto r = (*db)->exec("UPDATE outbox_events SET status = 'PENDING' WHERE status = "
                             "'PROCESSING'");
        !r)
      std::fprintf(stderr, "quvo-admin-server: outbox recovery: %s\n", r.error().c_str());
  }
  while (!stop.stop_requested()) {
    // A failed round was logged where it failed; the next one tries again.
    if (auto db = pool_.connection()) {
      (void)dispatch_outbox(**db, deliver_);
    } else {
      std::fprintf(stderr, "quvo-admin-server: outbox dispatch: %s\n", db.error().c_str());
    }
    std::unique_lock lock(mutex_);
    // Ends on a wake, a stop request or the interval. Several wakes before this point lead to a
    // single round, since the flag is then cleared.
    woken_.wait_for(lock, stop, interval_, [this] { return pending_wake_; });
    pending_wake_ = false;
  }
}

}  // namespace quvo::server::system
