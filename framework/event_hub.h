// Event listeners registered by pages, and who receives an emitted event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvo::framework {

// Listeners are addressed by target label: emit reaches every listener of the event,
// emit_to(label) only those whose target is `label`. A listener lives in one window (the page
// that registered it) and goes away with that page. Main thread only; nothing is buffered.
class EventHub {
 public:
  struct Listener {
    std::uint64_t id;
    std::string window;  // where the handler runs
    std::string event;
    std::string target;
  };

  std::uint64_t listen(std::string window, std::string event, std::string target);
  // Only the registering window may remove its listener.
  bool unlisten(std::string_view window, std::uint64_t id);
  // The page of `window` went away (reload, navigation, close).
  void forget_window(std::string_view window);

  std::vector<Listener> receivers(std::string_view event,
                                  std::optional<std::string_view> target) const;
  bool has_listener(std::string_view event, std::string_view target) const;

 private:
  std::uint64_t next_id_ = 1;
  std::vector<Listener> listeners_;
};

// Event names are ASCII letters, digits and "-", "/", ":", "_" (as the page-side API allows).
bool is_valid_event_name(std::string_view name);

}  // namespace quvo::framework
