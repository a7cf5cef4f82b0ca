// The outbox: domains enqueue events in their own transaction; the dispatcher hands pending
// events to the bus and gives up on one after a bounded round of failed attempts (DEAD), which
// an operator may send again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "database.h"
#include "event_bus.h"

namespace quvo::server::system {

inline constexpr int kMaxOutboxAttempts = 5;

struct OutboxEvent {
  std::string event_type;  // such as "ORDER_COMPLETED"
  std::string aggregate_type;
  std::string aggregate_business_no;
  nlohmann::json payload = nlohmann::json::object();
};

std::expected<void, std::string> create_outbox_schema(Database& db);

// Inside the caller's transaction, so the event exists exactly when the change does.
ApiResult<void> enqueue(Transaction& tx, const OutboxEvent& event);

// One delivery attempt; the error text is kept as the failure summary.
using OutboxDelivery = std::function<std::expected<void, std::string>(const DomainEvent&)>;
// The delivery the server uses: the event goes on the bus (a listener that throws is a
// failed attempt).
OutboxDelivery bus_delivery(EventBus& bus);
// Tries every pending event once; returns how many were delivered. Each event is claimed
// before it is handed on, so two dispatchers never deliver one attempt twice.
ApiResult<int> dispatch_outbox(Database& db, const OutboxDelivery& deliver);

// The server's dispatcher: one thread that runs `dispatch_outbox` at start, every `interval`
// and whenever woken, until it is destroyed.
class OutboxDispatcher {
 public:
  OutboxDispatcher(DatabasePool& pool, OutboxDelivery deliver, std::chrono::milliseconds interval);
  ~OutboxDispatcher();
  OutboxDispatcher(const OutboxDispatcher&) = delete;
  OutboxDispatcher& operator=(const OutboxDispatcher&) = delete;
  // Any thread: run a round now (after a retry, say) instead of at the next tick.
  void wake();

 private:
  void run(std::stop_token stop);
  DatabasePool& pool_;
  OutboxDelivery deliver_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable_any woken_;
  bool pending_wake_ = false;
  std::jthread thread_;
};

// "EVT" and the row id.
std::string outbox_document_id(int64_t id);

}  // namespace quvo::server::system
