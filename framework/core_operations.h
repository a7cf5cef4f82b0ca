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

// The framework's own version, which `framework_version` answers (the app's is `version`).
inline constexpr char kFrameworkVersion[] = "0.1.0";

// Events the framework emits to a window's own listeners.
inline constexpr char kCloseRequestedEvent[] = "quvo://close-requested";
inline constexpr char kResizedEvent[] = "quvo://resized";

}  // namespace quvo::framework
