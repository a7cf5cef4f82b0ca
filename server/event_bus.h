// The in-process bus for the changes that realtime events describe. Domains publish after
// their transaction commits; the realtime layer subscribes and turns events into frames, so
// no domain depends on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quvo::server {

struct DomainEvent {
  std::string type;  // a realtime event type, such as "conversation.updated"
  nlohmann::json payload;
  // Who may see it: administrator ids, or empty for every operator allowed by `permission`.
  std::vector<int64_t> audience;
  std::string permission;
  std::string request_id;   // of the write that caused it
  std::string occurred_at;  // ISO 8601 UTC with milliseconds; empty: when it is published
  // When set, holding this one instead of `permission` is enough.
  std::string alternative_permission;
};

// Bus-only events: the realtime layer acts on them and never sends them to a socket.
// Sign-ins ended (sign-out, disabling, a password reset); `audience` names whose, or is empty
// when that is not known.
inline constexpr const char* kSessionsEndedEvent = "admin.sessions.ended";
// A configuration domain was saved; the payload is {"domain": <code>}.
inline constexpr const char* kConfigurationChangedEvent = "configuration.changed";

DomainEvent sessions_ended_event(std::vector<int64_t> admin_ids);

class EventBus;
// A reply's after-reply work followed by publishing `event`: what a command hands the bus,
// since only then has its transaction committed and other connections see its effect.
std::function<void()> then_publish(std::function<void()> earlier, EventBus& bus, DomainEvent event);

class EventBus {
 public:
  using Listener = std::function<void(const DomainEvent&)>;

  // Listening ends when the handle is destroyed.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept
        : bus_(std::move(other.bus_)), id_(std::exchange(other.id_, 0)) {}
    // Replacing a subscription ends the one it held.
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { reset(); }
    void reset();

   private:
    friend class EventBus;
    Subscription(std::weak_ptr<EventBus*> bus, uint64_t id) : bus_(std::move(bus)), id_(id) {}
    std::weak_ptr<EventBus*> bus_;
    uint64_t id_ = 0;
  };

  EventBus() : self_(std::make_shared<EventBus*>(this)) {}
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  [[nodiscard]] Subscription subscribe(Listener listener);
  // Calls every listener on the publishing thread; listeners must not block.
  void publish(const DomainEvent& event);

 private:
  void unsubscribe(uint64_t id);
  std::shared_ptr<EventBus*> self_;
  std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::vector<std::pair<uint64_t, std::shared_ptr<Listener>>> listeners_;
};

}  // namespace quvo::server
