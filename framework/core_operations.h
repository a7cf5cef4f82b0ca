// The framework's own operations for pages: application metadata, events and windows.
#pragma once

#include <vector>

#include "framework/event_hub.h"
#include "framework/plugin.h"

namespace quvo::framework {

// Operation lists by plugin name ("app", "event", "window"); registered like any plugin's.
// `hub` must outlive the operations; window operations take an optional `label` argument
// (default: the calling window).
std::vector<Operation> app_operations();
std::vector<Operation> event_operations(EventHub& hub);
std::vector<Operation> window_operations();

// Events the framework emits to a window's own listeners.
inline constexpr char kCloseRequestedEvent[] = "quvo://close-requested";
inline constexpr char kResizedEvent[] = "quvo://resized";

}  // namespace quvo::framework
