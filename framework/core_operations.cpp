/*
 * Builds the lists of application, event and window operations that pages can invoke. Each entry
 * pairs a name with a body that checks its arguments, acts on the app, a window or the event hub,
 * and returns a JSON reply or an error. Small factories cover the common shapes: a window action
 * that replies null, a window query that replies with a value, and a query answered from
 * configuration. Arguments are checked before anything is changed, so a refused call has no
 * effect.
 */
#include "framework/core_operations.h"

#include "framework/str_cat.h"

namespace quvo::framework {
namespace {

using Body = std::function<InvokeResult(AppHandle&, const InvokeRequest&)>;

// Registers the body for the main thread; what it returns is the reply, so a slow body would hold
// that thread up.
Operation sync(std::string name, Body body) {
  return Operation::returning(std::move(name), Runs::main_thread, std::move(body));
}

InvokeResult ok(Json value = nullptr) {
  return InvokeReply{std::move(value)};
}
InvokeResult fail(InvokeError error) {
  return std::unexpected(std::move(error));
}

// The window an operation addresses: `label` when given, else the caller.
std::expected<WindowHandle*, InvokeError> target_window(AppHandle& app,
                                                        const InvokeRequest& request) {
  std::string label = request.label;
  // A label that is present but malformed is an error. Falling back to the caller would make the
  // operation act on a window the page did not mean.
  if (request.arg("label") != nullptr) {
    auto given = string_arg(request, "label");
    if (!given)
      return std::unexpected(given.error());
    label = *given;
  }
  // Looked up on each call, since a window may be gone by the time a page names it.
  WindowHandle* window = app.window(label);
  if (window == nullptr)
    return std::unexpected(invoke_error(str_cat("window not found: ", label)));
  return window;
}

// The action runs only once the window is found, so it needs no null check. Its own outcome is not
// reported: the reply is null.
Operation window_action(std::string name, std::function<void(WindowHandle&)> action) {
  return sync(std::move(name),
              [action = std::move(action)](AppHandle& app, const InvokeRequest& request) {
                auto window = target_window(app, request);
                if (!window)
                  return fail(window.error());
                action(**window);
                return ok();
              });
}

Operation window_query(std::string name, std::function<Json(AppHandle&, WindowHandle&)> query) {
  return sync(std::move(name),
              [query = std::move(query)](AppHandle& app, const InvokeRequest& request) {
                auto window = target_window(app, request);
                if (!window)
                  return fail(window.error());
                return ok(query(app, **window));
              });
}

// Answers from the window's configuration and not its live state. A window without a configuration
// entry reports false, even for flags that default to true.
Operation config_flag(std::string name, bool WindowConfig::*flag) {
  return window_query(std::move(name), [flag](AppHandle& app, WindowHandle& window) {
    const WindowConfig* config = app.context().window(window.label());
    return Json(config != nullptr && config->*flag);
  });
}

// Passes on the argument error if there is no usable string, then refuses names outside the
// allowed characters, so "app/ready:1" passes and "app ready" does not.
std::expected<std::string, InvokeError> event_name_arg(const InvokeRequest& request) {
  auto name = string_arg(request, "event");
  if (!name)
    return name;
  if (!is_valid_event_name(*name)) {
    return std::unexpected(invalid_arg(
        request, "event", "event names use only letters, digits, '-', '/', ':' and '_'"));
  }
  return name;
}

// Zero parses as an id but is refused here, so listen and unlisten accept ids from 1 up.
std::expected<std::uint64_t, InvokeError> event_id_arg(const InvokeRequest& request) {
  auto id = id_arg(request, "eventId");
  if (id && *id == 0)
    return std::unexpected(invalid_arg(request, "eventId", "expected a positive whole number"));
  return id;
}

// A missing payload becomes JSON null, so an event can be sent without one.
Json payload_arg(const InvokeRequest& request) {
  const Json* payload = request.arg("payload");
  return payload == nullptr ? Json(nullptr) : *payload;
}

}  // namespace

std::vector<Operation> app_operations() {
  std::vector<Operation> ops;
  ops.push_back(sync("name", [](AppHandle& app, const InvokeRequest&) {
    return ok(app.context().package.product_name);
  }));
  ops.push_back(sync("version", [](AppHandle& app, const InvokeRequest&) {
    return ok(app.context().package.version.text);
  }));
  ops.push_back(sync("identifier", [](AppHandle& app, const InvokeRequest&) {
    return ok(app.context().package.identifier);
  }));
  ops.push_back(sync("framework_version",
                     [](AppHandle&, const InvokeRequest&) { return ok(kFrameworkVersion); }));
  ops.push_back(
      sync("supports_multiple_windows", [](AppHandle&, const InvokeRequest&) { return ok(true); }));
  return ops;
}

// The listen and unlisten bodies keep a reference to `hub`, so it must outlive the operations
// returned here.
std::vector<Operation> event_operations(EventHub& hub) {
  std::vector<Operation> ops;
  ops.push_back(sync("emit", [](AppHandle& app, const InvokeRequest& request) {
    auto event = event_name_arg(request);
    if (!event)
      return fail(event.error());
    app.emit(*event, payload_arg(request));
    return ok();
  }));
  ops.push_back(sync("emit_to", [](AppHandle& app, const InvokeRequest& request) {
    // The target is required here, while listen falls back to the caller's label.
    auto target = string_arg(request, "target");
    if (!target)
      return fail(target.error());
    auto event = event_name_arg(request);
    if (!event)
      return fail(event.error());
    app.emit_to(*target, *event, payload_arg(request));
    return ok();
  }));
  ops.push_back(sync("listen", [&hub](AppHandle&, const InvokeRequest& request) {
    auto event = event_name_arg(request);
    if (!event)
      return fail(event.error());
    // Without a target the listener is for events addressed to the calling window.
    std::string target = request.label;
    if (request.arg("target") != nullptr) {
      auto given = string_arg(request, "target");
      if (!given)
        return fail(given.error());
      target = *given;
    }
    auto id = event_id_arg(request);
    if (!id)
      return fail(id.error());
    // The listener is registered under the caller's label even when the target names another
    // window. The page picks the id, and one already in use is refused, since unlisten could not
    // tell the two listeners apart.
    if (!hub.listen(request.label, *id, *event, target)) {
      return fail(invalid_arg(request, "eventId", "this window already uses that id"));
    }
    return ok(*id);
  }));
  ops.push_back(sync("unlisten", [&hub](AppHandle&, const InvokeRequest& request) {
    auto id = event_id_arg(request);
    if (!id)
      return fail(id.error());
    // Uses the caller's label, as listen does, so a page names its own listeners by id. The hub's
    // answer is not looked at, and the reply is null either way.
    hub.unlisten(request.label, *id);
    return ok();
  }));
  return ops;
}

std::vector<Operation> window_operations() {
  std::vector<Operation> ops;
  ops.push_back(window_action("show", [](WindowHandle& w) { w.show(); }));
  ops.push_back(window_action("hide", [](WindowHandle& w) { w.hide(); }));
  ops.push_back(window_action("center", [](WindowHandle& w) { w.center(); }));
  ops.push_back(window_action("set_focus", [](WindowHandle& w) { w.set_focus(); }));
  ops.push_back(window_action("minimize", [](WindowHandle& w) { w.minimize(); }));
  ops.push_back(window_action("unminimize", [](WindowHandle& w) { w.unminimize(); }));
  ops.push_back(window_action("maximize", [](WindowHandle& w) { w.maximize(); }));
  ops.push_back(window_action("toggle_maximize", [](WindowHandle& w) { w.toggle_maximize(); }));
  // The same action under a second name. Operations are granted by name, so being allowed one does
  // not allow the other.
  ops.push_back(
      window_action("internal_toggle_maximize", [](WindowHandle& w) { w.toggle_maximize(); }));
  ops.push_back(window_action("start_dragging", [](WindowHandle& w) { w.start_dragging(); }));
  // A page that was asked to close and did not object confirms with `force`.
  ops.push_back(sync("close", [](AppHandle& app, const InvokeRequest& request) {
    auto window = target_window(app, request);
    if (!window)
      return fail(window.error());
    // Without `force` the close is a request the page can still object to; with it the window is
    // destroyed at once. A value that is not a boolean is refused before either happens.
    bool force = false;
    if (request.arg("force") != nullptr) {
      auto given = bool_arg(request, "force");
      if (!given)
        return fail(given.error());
      force = *given;
    }
    if (force) {
      (*window)->destroy();
    } else {
      (*window)->request_close();
    }
    return ok();
  }));
  ops.push_back(window_query("is_maximized",
                             [](AppHandle&, WindowHandle& w) { return Json(w.is_maximized()); }));
  ops.push_back(window_query("is_minimized",
                             [](AppHandle&, WindowHandle& w) { return Json(w.is_minimized()); }));
  ops.push_back(
      window_query("is_visible", [](AppHandle&, WindowHandle& w) { return Json(w.is_visible()); }));
  ops.push_back(
      window_query("is_focused", [](AppHandle&, WindowHandle& w) { return Json(w.is_focused()); }));
  // These flags describe how the window was configured, whereas the queries above ask the window
  // itself.
  ops.push_back(config_flag("is_resizable", &WindowConfig::resizable));
  ops.push_back(config_flag("is_maximizable", &WindowConfig::maximizable));
  ops.push_back(config_flag("is_minimizable", &WindowConfig::minimizable));
  ops.push_back(config_flag("is_closable", &WindowConfig::closable));
  ops.push_back(config_flag("is_decorated", &WindowConfig::decorations));
  // Shared by both size queries, so they agree by construction: a window of 1200 by 800 gives
  // width 1200 and height 800 from each.
  auto size_query = [](AppHandle&, WindowHandle& w) {
    WindowSize size = w.inner_size();
    return Json{{"width", size.width}, {"height", size.height}};
  };
  ops.push_back(window_query("inner_size", size_query));
  ops.push_back(window_query("outer_size", size_query));  // frameless: no frame to add
  // The title also comes from the configuration, and is an empty string for a window that has no
  // entry there.
  ops.push_back(window_query("title", [](AppHandle& app, WindowHandle& w) {
    const WindowConfig* config = app.context().window(w.label());
    return Json(config != nullptr ? config->title : std::string());
  }));
  // Takes no window argument, so unlike the queries above it cannot fail with a missing window.
  ops.push_back(sync("get_all_windows", [](AppHandle& app, const InvokeRequest&) {
    return ok(Json(app.window_labels()));
  }));
  return ops;
}

}  // namespace quvo::framework
