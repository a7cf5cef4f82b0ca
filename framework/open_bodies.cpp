#include "framework/open_bodies.h"

#include <utility>

namespace quvo::framework {

OpenBodies::OpenBodies(std::chrono::milliseconds lifetime, Timers timers)
    : lifetime_(lifetime), timers_(std::move(timers)) {}

OpenBodies::~OpenBodies() {
  for (const auto& [key, entry] : entries_)
    timers_.cancel(entry.timer);
}

bool OpenBodies::add(const std::string& key, std::weak_ptr<Body> body) {
  // Bodies whose calls ended have nothing left to wait for.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->second.dropped && it->second.body.expired()) {
      timers_.cancel(it->second.timer);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  auto [it, fresh] = entries_.try_emplace(key);
  if (!fresh) {
    if (!it->second.dropped)
      return false;
    timers_.cancel(it->second.timer);  // a dropped id the page uses again
  }
  it->second = Entry{std::move(body), false, 0};
  arm(key, it->second);
  return true;
}

OpenBodies::Lookup OpenBodies::find(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end())
    return {};
  if (it->second.dropped)
    return {Found::dropped, nullptr};
  if (auto body = it->second.body.lock())
    return {Found::open, std::move(body)};
  return {Found::dropped, nullptr};
}

void OpenBodies::arm(const std::string& key, Entry& entry) {
  // The handle is known only once `start` returns; the timer finds its entry by key and
  // checks it is still its own.
  auto handle = std::make_shared<std::uint64_t>(0);
  entry.timer = timers_.start(lifetime_, [this, key, handle] { lapse(key, *handle); });
  *handle = entry.timer;
}

void OpenBodies::lapse(const std::string& key, std::uint64_t timer) {
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.timer != timer)
    return;
  if (it->second.dropped) {
    entries_.erase(it);
    return;
  }
  auto body = it->second.body.lock();
  if (!body) {
    entries_.erase(it);
    return;
  }
  it->second.dropped = true;
  it->second.body.reset();
  arm(key, it->second);
  body->expire();
}

}  // namespace quvo::framework
