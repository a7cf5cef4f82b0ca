/*
 * Runs one GTK top-level window with a WebKit view inside it. The constructor builds both from the
 * config, installs the scripts and message handlers, and connects signals whose static callbacks
 * get the object back through their user data; the page itself is requested only by load(). Page
 * calls, resizes and the window's end are passed on to GtkApp, which also holds the listener table
 * consulted before a close or resize event is sent. Closing runs from request_close() through
 * destroy() to on_destroy(), where the app may delete the object. From then on destroyed_ is set,
 * and window operations such as show() check it before they touch the widget.
 */
#include "framework/gtk_window_linux.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "framework/asset_protocol.h"
#include "framework/core_operations.h"
#include "framework/gtk_app_linux.h"

namespace quvo::framework {

namespace {

// The script world of the mail and phone link handler: page scripts cannot reach it.
constexpr char kLinkWorld[] = "quvo-links";
// Counted in bytes of the UTF-8 text; open_link drops anything longer.
constexpr std::size_t kMaxLinkBytes = 2048;

}  // namespace

GtkWindowImpl::GtkWindowImpl(GtkApp& app, const WindowConfig& config, WebKitWebContext* web_context,
                             const std::string& page_script, const std::string& isolated_script,
                             bool automation)
    : app_(app), config_(config) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // GTK holds a reference of its own to a top-level window and drops it on destroy. This extra one
  // keeps window_ a valid pointer until the destructor, even after the user has closed the window.
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_deletable(window_, config_.closable);
  gtk_window_set_accept_focus(window_, config_.focusable);
  gtk_window_set_focus_on_map(window_, config_.focus);
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_default_size(window_, config_.size.width, config_.size.height);
  if (config_.center)
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // A position needs both coordinates; one alone is ignored.
  if (config_.x && config_.y)
    gtk_window_move(window_, *config_.x, *config_.y);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Only pages of the app's own origin get the bridge (and with it the invoke key).
  const char* allow[] = {"quvo://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager keeps its own reference to an added script, so ours can go at once.
  webkit_user_script_unref(script);
  // mailto and tel links clicked in our pages go to the system's handler; the pages' own
  // opener operation reaches only http and https. Only the isolated world's click script can
  // post to the handler, so a page script can neither call it nor pass off its own click().
  WebKitUserScript* isolated = webkit_user_script_new_for_world(
      isolated_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kLinkWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content, isolated);
  webkit_user_script_unref(isolated);
  // Connected before the handler is registered, so no message can arrive while nobody listens. The
  // signal detail must match the registered name exactly.
  g_signal_connect(content, "script-message-received::quvoOpenLink", G_CALLBACK(on_open_link),
                   this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "quvoOpenLink",
                                                                       kLinkWorld);
  // JSON calls from our pages as messages with a reply: no request, stream or response to
  // build on either side. Byte bodies and calls with headers keep the invoke URL.
  g_signal_connect(content, "script-message-with-reply-received::quvoInvoke",
                   G_CALLBACK(on_invoke_message), this);
  // The null world is the page's own script world, unlike the link handler above, so page scripts
  // can post here directly.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quvoInvoke",
                                                                         nullptr);
  // Start-up tracing for the benchmarks: the page marks the moments only it can see, and
  // reads the setting's value (a plain name, such as "no-page-preload") as a variant to run.
  if (const char* trace = g_getenv("QUVO_TRACE_STARTUP"); trace != nullptr) {
    g_signal_connect(content, "script-message-received::quvoTrace", G_CALLBACK(on_trace_mark),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, "quvoTrace");
    std::string_view variant(trace);
    // The value is pasted into a JavaScript string literal, so only letters, digits and dashes may
    // pass: a quote or backslash would break out of it. "no-page-preload" becomes
    // window.__QUVO_TRACE__ = 'no-page-preload'; while a value with a space adds no script, though
    // the trace handler stays registered.
    if (std::ranges::all_of(variant, [](char c) { return g_ascii_isalnum(c) || c == '-'; })) {
      std::string source = "window.__QUVO_TRACE__ = '" + std::string(variant) + "';";
      WebKitUserScript* trace_script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content, trace_script);
      webkit_user_script_unref(trace_script);
    }
  }

  WebKitSettings* settings = webkit_settings_new();
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_zoom_text_only(settings, FALSE);
  if (g_getenv("QUVO_WEBKIT_CONSOLE") != nullptr) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  // Only a driven shell: end-to-end tests present another platform to the console.
  if (const char* agent = g_getenv("QUVO_AUTOMATION_USER_AGENT");
      automation && agent != nullptr && *agent != '\0') {
    webkit_settings_set_user_agent(settings, agent);
  }

  // The context, the content manager and the automation flag can only be set while the view is
  // constructed, so everything above has to be ready by now.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                       "user-content-manager", content, "settings", settings,
                                       "is-controlled-by-automation", automation, nullptr));
  // A new widget starts with a floating reference. Sinking it makes it ours, and the container
  // adds its own later, so view_ outlives the destruction of the window.
  g_object_ref_sink(view_);
  g_object_unref(content);
  g_object_unref(settings);
  // GTK itself keeps the window from shrinking below its child's request, with or without a
  // window manager; the fixed size of a non-resizable window is enforced in on_configure.
  WindowSize floor = config_.resizable ? config_.min_size.value_or(WindowSize{1, 1}) : config_.size;
  // A fixed 800x600 window requests 800x600 here; a resizable one without a minimum requests 1x1
  // and can shrink freely.
  gtk_widget_set_size_request(GTK_WIDGET(view_), floor.width, floor.height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  GdkGeometry hints{};
  int mask = 0;
  // A fixed-size window gets its size as both minimum and maximum. For a resizable one each hint
  // is set only if configured, which is why the optionals can be dereferenced inside these
  // branches.
  if (config_.min_size || !config_.resizable) {
    WindowSize min = config_.resizable ? *config_.min_size : config_.size;
    hints.min_width = min.width;
    hints.min_height = min.height;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config_.max_size || !config_.resizable) {
    WindowSize max = config_.resizable ? *config_.max_size : config_.size;
    hints.max_width = max.width;
    hints.max_height = max.height;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0)
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GdkWindowHints(mask));

  // Connected before the window is realized and shown, so the first size and state events are seen
  // too. The destructor disconnects by the same user data.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  gtk_widget_show(GTK_WIDGET(view_));
  // Creates the GdkWindow even if the window stays hidden, so center() can find the monitor before
  // the first show.
  gtk_widget_realize(GTK_WIDGET(window_));
  if (config_.visible) {
    // Presenting also raises the window and asks for focus; a plain show leaves the focus where it
    // is, together with focus-on-map being off.
    if (config_.focus) {
      gtk_window_present(window_);
    } else {
      gtk_widget_show(GTK_WIDGET(window_));
    }
  }
}

// Disconnecting comes first: otherwise gtk_widget_destroy would call on_destroy and report a
// half-destroyed object to the app. The references are dropped last because the calls before them
// still use both widgets.
GtkWindowImpl::~GtkWindowImpl() {
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  if (!destroyed_) {
    destroyed_ = true;
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  g_object_unref(view_);
  g_object_unref(window_);
}

// config_.url is a path without a leading slash, as one is added here; an empty one loads the root
// of the app's origin.
void GtkWindowImpl::load() {
  std::string url = std::string(kAppOrigin) + "/" + config_.url;
  webkit_web_view_load_uri(view_, url.c_str());
}

bool GtkWindowImpl::shows_app_origin() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr)
    return false;
  std::string_view text(uri);
  // The closing slash matters: without it, a longer host name that merely begins with the same
  // text would match.
  std::string prefix = std::string(kAppOrigin) + "/";
  return text.starts_with(prefix);
}

void GtkWindowImpl::run_script(const std::string& script) {
  if (destroyed_)
    return;
  // No callback is given, so the script's result and any error in it are dropped. The explicit
  // length spares WebKit from looking for a terminator.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWindowImpl::show() {
  if (destroyed_)
    return;
  gtk_widget_show(GTK_WIDGET(window_));
}

void GtkWindowImpl::hide() {
  if (destroyed_)
    return;
  gtk_widget_hide(GTK_WIDGET(window_));
}

// Uses the monitor the window is on, else the primary one, else the first; some displays report no
// primary monitor. The work area leaves out panels: with an area of 1920x1048 at (0, 32), an
// 800x600 window goes to x = 0 + 1120 / 2 = 560 and y = 32 + 448 / 2 = 256.
void GtkWindowImpl::center() {
  if (destroyed_)
    return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk_window != nullptr
                            ? gdk_display_get_monitor_at_window(display, gdk_window)
                            : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr)
    return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// Hidden windows are left alone, because presenting one would also show it.
void GtkWindowImpl::set_focus() {
  if (destroyed_ || !config_.focusable || !is_visible())
    return;
  gtk_window_present(window_);
}

void GtkWindowImpl::minimize() {
  if (destroyed_ || !config_.minimizable)
    return;
  gtk_window_iconify(window_);
}

void GtkWindowImpl::unminimize() {
  if (destroyed_)
    return;
  gtk_window_deiconify(window_);
}

void GtkWindowImpl::maximize() {
  // A fixed-size window is refused even if maximizable, since on_configure would resize it
  // straight back.
  if (destroyed_ || !config_.maximizable || !config_.resizable)
    return;
  gtk_window_maximize(window_);
}

void GtkWindowImpl::toggle_maximize() {
  if (destroyed_ || !config_.maximizable || !config_.resizable)
    return;
  if (is_maximized()) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

bool GtkWindowImpl::is_maximized() const {
  return !destroyed_ && gtk_window_is_maximized(window_);
}

bool GtkWindowImpl::is_visible() const {
  return !destroyed_ && gtk_widget_get_visible(GTK_WIDGET(window_));
}

bool GtkWindowImpl::is_focused() const {
  return !destroyed_ && gtk_window_is_active(window_);
}

// A destroyed window reports 0x0.
WindowSize GtkWindowImpl::inner_size() const {
  int width = 0, height = 0;
  if (!destroyed_)
    gtk_window_get_size(window_, &width, &height);
  return {width, height};
}

void GtkWindowImpl::start_dragging() {
  if (destroyed_ || !is_visible())
    return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr)
    return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Hands the move over to the window manager as if button 1 were held at the pointer's position,
  // in root coordinates. No GDK event is at hand here, hence the current time in place of an
  // event's.
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

// The polite way to close, also taken by the title bar button through on_delete. If a page
// listens, the window stays open until destroy() is called; a window that is not closable ignores
// the request.
void GtkWindowImpl::request_close() {
  if (destroyed_ || !config_.closable)
    return;
  // A page that listens for close requests decides; it confirms with a forced close.
  if (app_.events().has_listener(kCloseRequestedEvent, config_.label)) {
    app_.emit_to(config_.label, kCloseRequestedEvent, nullptr);
    return;
  }
  destroy();
}

// Asks nobody and ignores closable. GTK emits "destroy" during this call and the app may delete
// the object in response, so no member may be used afterwards, here or in callers.
void GtkWindowImpl::destroy() {
  if (destroyed_)
    return;
  gtk_widget_destroy(GTK_WIDGET(window_));  // on_destroy tells the app
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->request_close();
  // TRUE stops GTK's default handler, which would destroy the window whatever the page decides.
  // The object may already be gone at this point, so it is not touched again.
  return TRUE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  if (window->destroyed_)
    return;
  // Set before the app is told, so that a destructor run from that call does not destroy the
  // widget a second time.
  window->destroyed_ = true;
  window->app_.window_destroyed(window);  // may delete `window`
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  WindowSize size{event->width, event->height};
  if (!window->config_.resizable && size != window->config_.size) {
    // Without a window manager size hints are advice only; hold the fixed size ourselves.
    gtk_window_resize(window->window_, window->config_.size.width, window->config_.size.height);
    // Nothing is reported for the wrong size. If a 400x300 window is stretched to 500x300, it is
    // resized back, and the configure event that follows with 400x300 goes on to the check below.
    return FALSE;
  }
  // Moving a window also causes configure events; comparing with the last size keeps those from
  // being reported as resizes.
  if (size != window->last_size_) {
    window->last_size_ = size;
    const std::string& label = window->config_.label;
    if (window->app_.events().has_listener(kResizedEvent, label)) {
      window->app_.emit_to(label, kResizedEvent,
                           Json{{"width", size.width}, {"height", size.height}});
    }
    // The run event goes out for each new size, whether or not a page listens.
    window->app_.send_run_event({RunEventKind::window_event, label, "resized", 0});
  }
  // FALSE lets GTK's own configure handling run, which lays out the view at the new size.
  return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  // GTK 3 windows have no getter for the iconified state, so it is remembered here. The event
  // carries the full new state, not just the change.
  window->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Listeners are dropped at commit and not at the start of a load: a load that fails before then
  // leaves the old page, and its listeners, in place.
  auto* window = static_cast<GtkWindowImpl*>(self);
  // The page that registered listeners is gone once a new one is committed.
  if (event == WEBKIT_LOAD_COMMITTED)
    window->app_.events().forget_window(window->config_.label);
  // Start-up tracing for the benchmarks.
  if (event == WEBKIT_LOAD_FINISHED && g_getenv("QUVO_TRACE_STARTUP") != nullptr) {
    std::fprintf(stderr, "quvo: window %s load-finished\n", window->config_.label.c_str());
  }
}

void GtkWindowImpl::on_trace_mark(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  // Borrowed from the result, so it is not released here; the string made from it below is a copy
  // and is freed on every return path.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value))
    return;
  g_autofree char* mark = jsc_value_to_string(value);
  for (const char* c = mark; *c != '\0'; ++c) {
    if (!g_ascii_isalnum(*c) && *c != '-')
      return;  // a mark is a plain name; nothing else reaches the log
  }
  std::fprintf(stderr, "quvo: window %s mark %s\n", window->config_.label.c_str(), mark);
}

gboolean GtkWindowImpl::on_invoke_message(WebKitUserContentManager*, JSCValue* message,
                                          WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  // This reference covers only the call itself; whoever answers later has to hold another.
  webkit_script_message_reply_ref(reply);
  contain("a call posted by a page",
          [&] { window->app_.handle_invoke_message(*window, message, reply); });
  webkit_script_message_reply_unref(reply);
  // Tells WebKit that the reply is taken care of, even if the answer comes after this returns.
  return TRUE;
}

void GtkWindowImpl::on_open_link(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer self) {
  contain("opening a mail or phone link",
          [&] { static_cast<GtkWindowImpl*>(self)->open_link(result); });
}

void GtkWindowImpl::open_link(WebKitJavascriptResult* result) {
  const char* page = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (page == nullptr || !std::string_view(page).starts_with("quvo://localhost/"))
    return;
  // {url, trusted}: only a click the user made counts.
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(message))
    return;
  JSCValue* trusted = jsc_value_object_get_property(message, "trusted");
  JSCValue* value = jsc_value_object_get_property(message, "url");
  // Requires a real boolean, so a merely truthy value such as 1 or "yes" does not count as a
  // user's click.
  const bool by_user = jsc_value_is_boolean(trusted) && jsc_value_to_boolean(trusted);
  g_autofree char* url = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  // Property reads return new references, and a missing property gives an undefined value, not
  // null, so both are released. The url above is already a copy.
  g_object_unref(trusted);
  g_object_unref(value);
  if (!by_user || url == nullptr)
    return;
  std::string_view text(url);
  if (text.size() > kMaxLinkBytes)
    return;
  for (char c : text) {
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
    // non-ASCII text would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return;
  }
  // Without a colon the scheme is empty and the link is refused below. Schemes ignore case, so
  // "TEL:123" is lowered to "tel" and accepted.
  std::string scheme(text.substr(0, text.find(':') == std::string_view::npos ? 0 : text.find(':')));
  for (char& c : scheme)
    c = static_cast<char>(g_ascii_tolower(c));
  if (scheme != "mailto" && scheme != "tel")
    return;
  GError* error = nullptr;
  // A failed launch is only logged; the page gets no answer either way.
  if (!g_app_info_launch_default_for_uri(url, nullptr, &error)) {
    std::fprintf(stderr, "failed to open link: %s\n", error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

// Comes from the page's own window.close(), so it skips the close request and the closable check.
void GtkWindowImpl::on_view_close(WebKitWebView*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->destroy();
}

void GtkWindowImpl::on_web_process_terminated(WebKitWebView*,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  std::fprintf(stderr, "web process of window %s ended (reason %d)\n",
               window->config_.label.c_str(), static_cast<int>(reason));
  // The listeners died with the page. If they stayed registered, request_close would send its
  // event to a page that can no longer answer, and the window would stay open.
  window->app_.events().forget_window(window->config_.label);
}

}  // namespace quvo::framework
