/*
 * Passes each published event to the listeners subscribed at that moment, in the order they
 * subscribed and on the caller's thread. The mutex guards the list, and handles refer to the bus
 * weakly.
 */
#include "event_bus.h"

#include <algorithm>

namespace quvo::server {

std::function<void()> then_publish(std::function<void()> earlier, EventBus& bus,
                                   DomainEvent event) {
  // The bus is held by reference and must outlive the returned function. If the earlier work
  // throws, nothing is published.
  return [earlier = std::move(earlier), &bus, event = std::move(event)] {
    if (earlier)
      earlier();
    bus.publish(event);
  };
}

DomainEvent sessions_ended_event(std::vector<int64_t> admin_ids) {
  DomainEvent event;
  event.type = kSessionsEndedEvent;
  event.payload = nlohmann::json::object();
  event.audience = std::move(admin_ids);
  return event;
}

void EventBus::Subscription::reset() {
  // The pointer expires with the bus, so a handle may outlive it. Id 0 marks an empty handle.
  if (auto bus = bus_.lock(); bus && id_ != 0)
    (*bus)->unsubscribe(id_);
  bus_.reset();
  id_ = 0;
}

EventBus::Subscription& EventBus::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    bus_ = std::move(other.bus_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

EventBus::Subscription EventBus::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  uint64_t id = next_id_++;
  listeners_.emplace_back(id, std::make_shared<Listener>(std::move(listener)));
  return Subscription(self_, id);
}

void EventBus::unsubscribe(uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void EventBus::publish(const DomainEvent& event) {
  std::vector<std::shared_ptr<Listener>> current;
  {
    // Listeners run outside the lock, so one may subscribe or leave from inside.
    std::lock_guard lock(mutex_);
    // The copied pointers keep a listener alive if it leaves during the round; it may still be
    // called once more.
    for (const auto& [_, listener] : listeners_)
      current.push_back(listener);
  }
  for (const auto& listener : current)
    (*listener)(event);
}

}  // namespace quvo::server
