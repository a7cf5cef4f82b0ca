/*
 * Keeps the pages' event subscriptions in one flat vector and scans it for each question asked.
 * Ids rise from 1 and are not reused, so an id a page still holds cannot name a later listener.
 * Removals erase in place, while receivers hands out copies, so a caller can go on iterating its
 * result while listeners come and go.
 */
#include "framework/event_hub.h"

#include <algorithm>

namespace quvo::framework {

std::uint64_t EventHub::listen(std::string window, std::string event, std::string target) {
  std::uint64_t id = next_id_++;
  listeners_.push_back({id, std::move(window), std::move(event), std::move(target)});
  return id;
}

bool EventHub::unlisten(std::string_view window, std::uint64_t id) {
  auto removed = std::erase_if(listeners_, [&](const Listener& listener) {
    return listener.id == id && listener.window == window;
  });
  return removed > 0;
}

void EventHub::forget_window(std::string_view window) {
  std::erase_if(listeners_, [&](const Listener& listener) { return listener.window == window; });
}

std::vector<EventHub::Listener> EventHub::receivers(std::string_view event,
                                                    std::optional<std::string_view> target) const {
  std::vector<Listener> result;
  for (const auto& listener : listeners_) {
    // Without a target the event name alone decides; with target `main`, a listener of the same
    // event for `settings` is left out.
    if (listener.event == event && (!target || listener.target == *target)) {
      result.push_back(listener);
    }
  }
  return result;
}

bool EventHub::has_listener(std::string_view event, std::string_view target) const {
  return std::ranges::any_of(listeners_, [&](const Listener& listener) {
    return listener.event == event && listener.target == target;
  });
}

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

}  // namespace quvo::framework
