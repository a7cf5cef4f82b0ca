/*
 * Checks that a listener hears events for as long as its Subscription object lives, and that a
 * Subscription can be dropped inside its own callback or after the bus has been destroyed.
 */
#include "event_bus.h"

#include <gtest/gtest.h>

namespace quvo::server {
namespace {

DomainEvent event(const char* type) {
  DomainEvent e;
  e.type = type;
  return e;
}

TEST(EventBusTest, ListenersHearEventsUntilTheirSubscriptionEnds) {
  EventBus bus;
  std::vector<std::string> heard;
  auto first = bus.subscribe([&](const DomainEvent& e) { heard.push_back("a:" + e.type); });
  {
    auto second = bus.subscribe([&](const DomainEvent& e) { heard.push_back("b:" + e.type); });
    bus.publish(event("notification.created"));
  }
  // The inner block has ended and taken `second` with it, so one listener is left.
  bus.publish(event("conversation.updated"));
  EXPECT_EQ(heard, (std::vector<std::string>{"a:notification.created", "b:notification.created",
                                             "a:conversation.updated"}));
}

TEST(EventBusTest, AListenerMayLeaveWhileHearingAndOutliveTheBus) {
  EventBus::Subscription outliving;
  {
    EventBus bus;
    int calls = 0;
    EventBus::Subscription self;
    self = bus.subscribe([&](const DomainEvent&) {
      ++calls;
      // Assigning an empty Subscription ends this one while its callback runs, so the second
      // publish leaves `calls` at 1.
      self = {};
    });
    bus.publish(event("x"));
    bus.publish(event("x"));
    EXPECT_EQ(calls, 1);
    outliving = bus.subscribe([](const DomainEvent&) {});
  }
  // Destroying `outliving` after the bus is gone must not touch it.
}

}  // namespace
}  // namespace quvo::server
