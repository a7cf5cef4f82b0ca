#include "framework/open_bodies.h"

#include <gtest/gtest.h>

#include <vector>

namespace quvo::framework {
namespace {

using namespace std::chrono_literals;

// Timers the test fires by hand: nothing waits for real.
struct HandTimers {
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> fire;
    bool cancelled = false;
  };
  std::vector<Timer> timers;

  OpenBodies::Timers seam() {
    return {[this](std::chrono::milliseconds delay, std::function<void()> fire) {
              timers.push_back({delay, std::move(fire)});
              return static_cast<std::uint64_t>(timers.size());
            },
            [this](std::uint64_t handle) {
              if (handle >= 1 && handle <= timers.size())
                timers[handle - 1].cancelled = true;
            }};
  }
  // Fires every timer started so far that is still pending, as the loop would once they lapse.
  void lapse() {
    const std::size_t due = timers.size();
    for (std::size_t i = 0; i < due; ++i) {
      if (timers[i].cancelled || !timers[i].fire)
        continue;
      auto fire = std::move(timers[i].fire);
      timers[i].fire = nullptr;
      fire();
    }
  }
  std::size_t pending() const {
    std::size_t n = 0;
    for (const auto& timer : timers)
      n += !timer.cancelled && timer.fire ? 1 : 0;
    return n;
  }
};

struct CountingBody final : OpenBodies::Body {
  int expired = 0;
  void expire() override { ++expired; }
};

TEST(OpenBodies, AStalledBodyFailsOnceAtItsLifetimeAndALateChunkFindsItDropped) {
  HandTimers hand;
  OpenBodies bodies(50ms, hand.seam());
  auto body = std::make_shared<CountingBody>();
  ASSERT_TRUE(bodies.add("main\n1", body));
  ASSERT_EQ(hand.timers.size(), 1u);
  EXPECT_EQ(hand.timers[0].delay, 50ms);
  EXPECT_EQ(bodies.find("main\n1").found, OpenBodies::Found::open);

  hand.lapse();
  EXPECT_EQ(body->expired, 1);
  auto late = bodies.find("main\n1");
  EXPECT_EQ(late.found, OpenBodies::Found::dropped);
  EXPECT_EQ(late.body, nullptr);  // the registry no longer keeps it

  // A lifetime later even the dropped id is forgotten, and the body is not failed twice.
  hand.lapse();
  EXPECT_EQ(body->expired, 1);
  EXPECT_EQ(bodies.find("main\n1").found, OpenBodies::Found::unknown);
  EXPECT_EQ(bodies.size(), 0u);
  EXPECT_EQ(hand.pending(), 0u);
}

TEST(OpenBodies, ABodyWhoseCallEndedIsForgottenWithoutFailing) {
  HandTimers hand;
  OpenBodies bodies(50ms, hand.seam());
  auto done = std::make_shared<CountingBody>();
  ASSERT_TRUE(bodies.add("main\nfinished", done));
  std::weak_ptr<CountingBody> watch = done;
  done.reset();
  // Its chunk finds nothing open; the next announcement sweeps the entry and its timer.
  EXPECT_EQ(bodies.find("main\nfinished").found, OpenBodies::Found::dropped);
  auto next = std::make_shared<CountingBody>();
  ASSERT_TRUE(bodies.add("main\nnext", next));
  EXPECT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(hand.timers[0].cancelled);
  hand.lapse();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(next->expired, 1);
}

TEST(OpenBodies, AnIdInUseIsRefusedUntilItsBodyIsDropped) {
  HandTimers hand;
  OpenBodies bodies(50ms, hand.seam());
  auto first = std::make_shared<CountingBody>();
  auto second = std::make_shared<CountingBody>();
  ASSERT_TRUE(bodies.add("main\n7", first));
  EXPECT_FALSE(bodies.add("main\n7", second));
  EXPECT_TRUE(bodies.add("other\n7", second));  // another window's id is its own
  hand.lapse();
  // Dropped: the id may start a new body, with a lifetime of its own.
  auto third = std::make_shared<CountingBody>();
  ASSERT_TRUE(bodies.add("main\n7", third));
  EXPECT_EQ(bodies.find("main\n7").body, third);
  hand.lapse();
  EXPECT_EQ(first->expired, 1);
  EXPECT_EQ(third->expired, 1);
}

TEST(OpenBodies, GoingAwayCancelsEveryTimer) {
  HandTimers hand;
  auto body = std::make_shared<CountingBody>();
  {
    OpenBodies bodies(50ms, hand.seam());
    ASSERT_TRUE(bodies.add("main\n1", body));
    ASSERT_TRUE(bodies.add("main\n2", body));
  }
  EXPECT_EQ(hand.pending(), 0u);
  EXPECT_EQ(body->expired, 0);
}

}  // namespace
}  // namespace quvo::framework
