// What native code sees of the running application: context, windows, events, state, exit.
// The WebKitGTK backend implements it; tests use their own fake.
#pragma once

#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/context.h"
#include "framework/invoke.h"
#include "framework/runtime.h"

namespace quvo::framework {

// A window by label. Main thread only.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void center() = 0;
  virtual void set_focus() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void maximize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual WindowSize inner_size() const = 0;
  virtual void start_dragging() = 0;
  // Asks to close: pages listening for close requests decide; otherwise it closes.
  virtual void request_close() = 0;
  // Closes without asking.
  virtual void destroy() = 0;
};

enum class RunEventKind { ready, window_event, exit_requested, exit };

struct RunEvent {
  RunEventKind kind;
  std::string label;   // window events
  std::string detail;  // window events: "resized", "close-requested", "focused", "destroyed", ...
  int exit_code = 0;   // exit requested / exit
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual const AppContext& context() const = 0;
  virtual AsyncRuntime& runtime() = 0;

  // The app's own data folder ($XDG_DATA_HOME/<identifier>), created on first use.
  virtual std::filesystem::path app_data_dir() const = 0;

  // Events with JSON payloads, from any thread. Only listeners present at delivery get them.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

  // Runs `task` on the main thread (queued; never inline).
  virtual void run_on_main_thread(std::function<void()> task) = 0;

  // Main thread only; null for an unknown label.
  virtual WindowHandle* window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() const = 0;

  // Leaves the event loop with `code`; never vetoed. From any thread.
  virtual void exit(int code) = 0;
  // Runs every plugin's before_restart, then replaces the process with a fresh start of itself.
  virtual void restart() = 0;

  // Managed state, registered once per type while the app is built.
  template <class T>
  T* state() {
    auto* value = std::any_cast<std::shared_ptr<T>>(find_state(typeid(T)));
    return value ? value->get() : nullptr;
  }

 protected:
  virtual std::any* find_state(std::type_index type) = 0;
};

}  // namespace quvo::framework
