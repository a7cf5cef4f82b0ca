/*
 * Runs the application on GTK and WebKitGTK: sets up plugins, opens the web context and the
 * windows, answers the pages' requests and ends or restarts the process. start_toolkit has to make
 * the web context before run creates windows with it. Calls come in two ways, as a POST to the
 * app's scheme or as a posted script message; both check the shown origin and the invoke key and
 * meet in dispatch_invoke. Large raw bodies follow in further requests, matched to their call
 * through open_bodies_. WebKit objects are used on the main thread, so replies from workers are
 * queued there with post_to_main.
 */
#include "framework/gtk_app_linux.h"

#include <libsoup/soup.h>
#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <random>

#include "framework/asset_protocol.h"
#include "framework/core_operations.h"
#include "framework/download_linux.h"
#include "framework/gtk_window_linux.h"
#include "framework/posted_call.h"
#include "framework/process_exit.h"
#include "framework/render_mode_linux.h"
#include "framework/str_cat.h"
#include "framework/url_pattern.h"

namespace quvo::framework {
namespace {

// Each of the 32 draws gives two hex digits from its low eight bits, the low digit first: a draw
// ending in 0x3a adds `a3`. The key has 64 characters and, being hex, cannot hold the newline that
// separates the parts of a posted call.
std::string random_key() {
  std::random_device device;
  std::string key;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    auto value = device();
    key.push_back(kHex[value & 0xf]);
    key.push_back(kHex[(value >> 4) & 0xf]);
  }
  return key;
}

// Folds the differences of all bytes into one value instead of stopping at the first, so for equal
// lengths the time taken does not depend on how much of the key matched.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Takes the variable only if it holds an absolute path. With XDG_CACHE_HOME set to `cache` and
// HOME to /home/u, the result is /home/u/.cache; without HOME it falls under /tmp.
std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/')
    return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / fallback;
}

struct IdleTask {
  std::function<void()> task;
};

// Serves idle and timeout sources alike. G_SOURCE_REMOVE makes each run once, after which GLib
// calls delete_idle_task, so the task must not be freed here.
gboolean run_idle_task(gpointer data) {
  contain("a main-thread task", static_cast<IdleTask*>(data)->task);
  return G_SOURCE_REMOVE;
}

void delete_idle_task(gpointer data) {
  delete static_cast<IdleTask*>(data);
}

// The open bodies' lifetimes, on the main loop.
OpenBodies::Timers main_loop_timers() {
  return {[](std::chrono::milliseconds delay, std::function<void()> fire) -> std::uint64_t {
            // GLib takes the delay as a guint: a negative delay becomes 0, and one too long is cut
            // to the largest value instead of wrapping round to a short one.
            const auto ms = std::clamp<std::chrono::milliseconds::rep>(
                delay.count(), 0, std::numeric_limits<guint>::max());
            return g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), run_idle_task,
                                      new IdleTask{std::move(fire)}, delete_idle_task);
          },
          [](std::uint64_t id) { g_source_remove(static_cast<guint>(id)); }};
}

// Queues the task even when called on the main thread, so the caller returns before it runs. Tasks
// posted here share one priority and run in the order they were posted.
void post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_idle_task, new IdleTask{std::move(task)},
                  delete_idle_task);
}

void finish_with(WebKitURISchemeRequest* request, int status, const char* reason,
                 const std::string& content_type, Bytes body, const char* reply_kind) {
  // The bytes move to the heap because WebKit reads the stream after this function returns; the
  // GBytes frees them with its last reference.
  auto* owned = new Bytes(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  if (reply_kind != nullptr)
    soup_message_headers_replace(headers, "X-Quvo-Reply", reply_kind);
  // The response takes the headers over, so they are not freed below, unlike the response, stream
  // and bytes.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A rejected command still answers 200: the X-Quvo-Reply header tells `error`, `bytes` and `json`
// apart. Requests turned away before dispatch go through refuse with an error status instead.
void finish_reply(WebKitURISchemeRequest* request, const InvokeResult& result) {
  if (!result) {
    // A rejection may echo what the page sent (a command name that is not UTF-8).
    finish_with(
        request, 200, "OK", "application/json",
        text_bytes(result.error().value.dump(-1, ' ', false, Json::error_handler_t::replace)),
        "error");
    return;
  }
  if (const auto* bytes = std::get_if<Bytes>(&*result)) {
    finish_with(request, 200, "OK", "application/octet-stream", *bytes, "bytes");
    return;
  }
  finish_with(
      request, 200, "OK", "application/json",
      text_bytes(std::get<Json>(*result).dump(-1, ' ', false, Json::error_handler_t::replace)),
      "json");
}

void refuse(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view why) {
  finish_with(request, status, reason, "text/plain; charset=utf-8", text_bytes(why), nullptr);
}

// A call's arguments: a JSON object, or the one rejection both invoke channels give.
std::expected<Json, InvokeError> invoke_args(const std::string& command, std::string_view text) {
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return std::unexpected(invoke_error(
        str_cat("invalid args for command `", command, "`: the arguments are not a JSON object")));
  }
  return parsed;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer app) {
  contain("a request to the app's own scheme",
          [&] { static_cast<GtkApp*>(app)->handle_scheme_request(request); });
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer app) {
  return static_cast<GtkApp*>(app)->first_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer app) {
  auto* self = static_cast<GtkApp*>(app);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->context().package.product_name.c_str());
  const auto& version = self->context().package.version;
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

// Page-side globals our own pages need: the window label, the invoke key and the callback
// table through which native code delivers events.
constexpr char kBridgeScript[] = R"JS((function () {
  if (window.location.origin !== __ORIGIN__ || window.__QUVO_INTERNALS__) return;
  var listeners = new Map();
  // Taken now, before any page script could replace the handler table.
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.quvoInvoke;
  var post = channel ? channel.postMessage.bind(channel) : null;
  // A call crosses as one string, "key\ncommand\narguments": far faster than an object of three.
  // What is not text, or a key or command that is not one line, goes as a NUL the shell refuses.
  var part = function (value, oneLine) {
    return typeof value === 'string' && !(oneLine && value.indexOf('\n') !== -1) ? value : '\u0000';
  };
  var postInvoke = post && function (call) {
    var c = call !== null && typeof call === 'object' ? call : {};
    return post(part(c.key, true) + '\n' + part(c.cmd, true) + '\n' + part(c.args, false));
  };
  var internals = {
    label: __LABEL__,
    invokeKey: __KEY__,
    invokeUrl: __ORIGIN__ + __INVOKE_PATH__,
    bodyUrl: __ORIGIN__ + __BODY_PATH__,
    postInvoke: postInvoke,
    listeners: listeners,
    deliver: function (id, event, payload) {
      var handler = listeners.get(id);
      if (!handler) return;
      try { handler({ event: event, id: id, payload: payload }); } catch (error) { console.error(error); }
    },
  };
  Object.defineProperty(window, '__QUVO_INTERNALS__', {
    value: Object.freeze(internals), writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

// The search goes on behind the inserted text, so a replacement that contains the searched text
// does not loop: putting `aa` for `a` in `aba` gives `aabaa`.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// hardware_concurrency may report 0 when the count is unknown, which gives 2 workers; 6 cores give
// 6 and 16 give 8.
std::size_t worker_count() {
  auto cores = std::thread::hardware_concurrency();
  return cores < 2 ? 2 : (cores > 8 ? 8 : cores);
}

}  // namespace

// dispatcher_ reads the capabilities from context_, as the parameter has been moved from by then.
// Members are initialized in the order the class declares them, so context_ has to stay declared
// before dispatcher_.
GtkApp::GtkApp(AppContext context, AppBuilder::Parts parts)
    : context_(std::move(context)),
      states_(std::move(parts.states)),
      plugins_(std::move(parts.plugins)),
      tls_allowances_(std::move(parts.tls_allowances)),
      runtime_(worker_count(), 64),
      dispatcher_(context_.capabilities, std::move(parts.command_handler)),
      invoke_key_(random_key()),
      open_bodies_(kOpenBodyLifetime, main_loop_timers()) {
  // Read at start-up for restart: once the file is replaced on disk, the link reads with `
  // (deleted)` appended.
  std::error_code ec;
  executable_path_ = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec)
    executable_path_ = "/proc/self/exe";
}

// Windows go first, as their views were made with web_context_.
GtkApp::~GtkApp() {
  windows_.clear();
  if (web_context_ != nullptr)
    g_object_unref(web_context_);
}

std::any* GtkApp::find_state(std::type_index type) {
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : &it->second;
}

// Runs each plugin's setup and only then asks for its operations and scripts, so setup can prepare
// them. Nothing reaches the dispatcher until every plugin is set up; the first failed setup or
// rejected operation ends the function with its message.
std::expected<void, std::string> GtkApp::setup_plugins() {
  std::vector<std::pair<std::string, std::vector<Operation>>> all;
  all.emplace_back("app", app_operations());
  all.emplace_back("event", event_operations(hub_));
  all.emplace_back("window", window_operations());
  for (auto& plugin : plugins_) {
    SetupControl control;
    std::expected<void, std::string> result;
    try {
      result = plugin->setup(*this, control);
    } catch (const std::exception& error) {
      result = std::unexpected(std::string("set-up threw: ") + error.what());
    }
    if (!result)
      return std::unexpected(str_cat("plugin ", plugin->name(), ": ", result.error()));
    // A plugin can succeed in its setup and still ask for the process to end, which happens before
    // any later plugin is set up.
    if (auto code = control.end_code())
      end_process(*code);
    all.emplace_back(std::string(plugin->name()), plugin->operations());
    for (auto& script : plugin->page_scripts())
      plugin_scripts_.push_back(std::move(script));
    for (auto& script : plugin->isolated_page_scripts())
      isolated_script_ += script + "\n";
  }
  for (auto& [name, operations] : all) {
    for (auto& operation : operations) {
      if (auto added = dispatcher_.add_operation(name, std::move(operation)); !added) {
        return std::unexpected(added.error());
      }
    }
  }
  return {};
}

std::expected<void, std::string> GtkApp::start_toolkit() {
  g_set_prgname(context_.package.identifier.c_str());
  g_set_application_name(context_.package.product_name.c_str());
  choose_renderer();
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected("cannot open the display");

  // Every WebKit folder goes under the app's own folders, never the toolkit's defaults.
  const std::string& id = context_.package.identifier;
  std::filesystem::path data = xdg_dir("XDG_DATA_HOME", ".local/share") / id / "webkit";
  std::filesystem::path cache = xdg_dir("XDG_CACHE_HOME", ".cache") / id / "webkit";
  std::error_code error;
  std::filesystem::create_directories(data, error);
  std::filesystem::create_directories(cache, error);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  // Certificate errors fail the load, except for the certificates pinned to their hosts.
  webkit_website_data_manager_set_tls_errors_policy(
      webkit_web_context_get_website_data_manager(web_context_), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  for (const auto& allowance : tls_allowances_) {
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_pem(allowance.certificate_pem.c_str(), -1, &error);
    // A certificate that cannot be parsed is reported and skipped: it adds no exception for its
    // host, while the others are still applied.
    if (certificate == nullptr) {
      std::fprintf(stderr, "the certificate for %s is not valid PEM: %s\n", allowance.host.c_str(),
                   error != nullptr ? error->message : "unknown error");
      g_clear_error(&error);
      continue;
    }
    webkit_web_context_allow_tls_certificate_for_host(web_context_, certificate,
                                                      allowance.host.c_str());
    g_object_unref(certificate);
  }

  webkit_web_context_register_uri_scheme(web_context_, kAppScheme, on_scheme_request, this,
                                         nullptr);
  save_downloads(web_context_);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);

  // WebKitWebDriver starts us with its inspector address in WEBKIT_INSPECTOR_SERVER (WebKit then
  // serves the remote inspector there anyway); only then may an automation session drive us.
  automation_ = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return {};
}

// Each placeholder is replaced by JSON text, which serves as a JavaScript literal with its quotes
// and escapes: the label main goes in as "main". Origin and path stay two literals, joined when
// the script runs.
std::string GtkApp::page_script_for(const std::string& label) const {
  std::string script = kBridgeScript;
  replace_all(script, "__ORIGIN__", Json(kAppOrigin).dump());
  replace_all(script, "__LABEL__", Json(label).dump());
  replace_all(script, "__KEY__", Json(invoke_key_).dump());
  replace_all(script, "__INVOKE_PATH__", Json(kInvokePath).dump());
  replace_all(script, "__BODY_PATH__", Json(kBodyPath).dump());
  // Plugin scripts follow the bridge, so they can use its globals. Each gets its own origin check
  // because the bridge's early return leaves only the bridge's function, not the whole script.
  for (const auto& extra : plugin_scripts_) {
    script +=
        "\nif (window.location.origin === " + Json(kAppOrigin).dump() + ") {\n" + extra + "\n}\n";
  }
  return script;
}

std::filesystem::path GtkApp::app_data_dir() const {
  std::filesystem::path dir =
      xdg_dir("XDG_DATA_HOME", ".local/share") / context_.package.identifier;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  return dir;
}

void GtkApp::run_on_main_thread(std::function<void()> task) {
  post_to_main(std::move(task));
}

// Event and payload are copied, since the caller's may be gone when the task runs. The listeners
// are looked up in that task, on the main thread, so one added in between still receives the
// event.
void GtkApp::emit(std::string_view event, const Json& payload) {
  post_to_main(
      [this, event = std::string(event), payload] { deliver(event, std::nullopt, payload); });
}

void GtkApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  post_to_main([this, label = std::string(label), event = std::string(event), payload] {
    deliver(event, label, payload);
  });
}

// Runs on the main thread. The payload is turned into JSON once for all listeners, with bytes that
// are not UTF-8 replaced instead of throwing. Listener 7, event `saved` and payload {"n":1} give
// the call deliver(7,"saved",{"n":1});
void GtkApp::deliver(std::string_view event, std::optional<std::string_view> target,
                     const Json& payload) {
  std::string payload_text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string event_text = Json(event).dump();
  for (const auto& listener : hub_.receivers(event, target)) {
    auto* window = static_cast<GtkWindowImpl*>(this->window(listener.window));
    // A window may have moved to a foreign page while its listener is still registered, and the
    // payload must not reach that page. The script itself tests for the bridge, which the page may
    // not have yet.
    if (window == nullptr || !window->shows_app_origin())
      continue;
    window->run_script(str_cat("window.__QUVO_INTERNALS__&&window.__QUVO_INTERNALS__.deliver(",
                               listener.id, ",", event_text, ",", payload_text, ");"));
  }
}

WindowHandle* GtkApp::window(std::string_view label) {
  for (auto& window : windows_) {
    if (window->label() == label)
      return window.get();
  }
  return nullptr;
}

std::vector<std::string> GtkApp::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& window : windows_)
    labels.push_back(window->label());
  return labels;
}

// Ties a scheme request to the window that sent it: calls and chunks are refused when this gives
// null, and they take their label from the window found, not from what the page says.
GtkWindowImpl* GtkApp::window_for_view(WebKitWebView* view) {
  for (auto& window : windows_) {
    if (window->view() == view)
      return window.get();
  }
  return nullptr;
}

WebKitWebView* GtkApp::first_view() {
  create_context_windows();
  return windows_.empty() ? nullptr : windows_.front()->view();
}

// Takes the window out of the list before the event goes out, so a hook that asks for the window
// labels no longer sees it.
void GtkApp::window_destroyed(GtkWindowImpl* window) {
  std::string label = window->label();
  hub_.forget_window(label);
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == window) {
      // Deleted after the destroy signal has run its course.
      auto* released = it->release();
      windows_.erase(it);
      post_to_main([released] { delete released; });
      break;
    }
  }
  send_run_event({RunEventKind::window_event, label, "destroyed", 0});
  // windows_created_ keeps the app from ending before its configured windows were made. While the
  // loop runs, exit only posts its work, so exit_requested follows the destroyed event.
  if (windows_.empty() && windows_created_)
    exit(0);
}

// Reached from run's first task or from first_view, whichever comes first. The flag is set before
// the loop, so a second or nested call cannot create the windows twice.
void GtkApp::create_context_windows() {
  if (windows_created_)
    return;
  windows_created_ = true;
  for (const auto& config : context_.windows) {
    if (!config.create)
      continue;
    windows_.push_back(std::make_unique<GtkWindowImpl>(
        *this, config, web_context_, page_script_for(config.label), isolated_script_, automation_));
  }
  // Loading starts in a second pass, with all windows in the list, so a page's first request finds
  // its window through window_for_view.
  for (auto& window : windows_)
    window->load();
}

void GtkApp::send_run_event(const RunEvent& event) {
  // Run events arrive from GTK's callbacks: a throwing handler stops at its own barrier.
  if (hook_)
    contain("the run-event hook", [&] { hook_(*this, event); });
  for (auto& plugin : plugins_) {
    contain(str_cat("plugin ", plugin->name(), " on a run event"),
            [&] { plugin->on_run_event(*this, event); });
  }
}

// The first task is queued before gtk_main and runs once the loop turns, so the windows exist when
// ready is sent. The exit event goes out after the loop has ended, when posted tasks no longer
// run.
int GtkApp::run(RunEventHook hook) {
  hook_ = std::move(hook);
  post_to_main([this] {
    create_context_windows();
    send_run_event({RunEventKind::ready, {}, {}, 0});
  });
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  send_run_event({RunEventKind::exit, {}, {}, exit_code_});
  return exit_code_;
}

// Outside the loop a posted task would not run, so the process is ended directly. Inside it the
// work is posted, which lets a GTK callback call exit and still finish; the task tests the flag
// again, so it does nothing once the loop is over.
void GtkApp::exit(int code) {
  if (!loop_running_)
    end_process(code);
  post_to_main([this, code] {
    if (!loop_running_)
      return;
    exit_code_ = code;
    // Exit requests are reported, never vetoed.
    send_run_event({RunEventKind::exit_requested, {}, {}, code});
    gtk_main_quit();
  });
}

// Replaces the running program with a new start under the same arguments. execv returns only on
// failure: the app then goes on running, although its plugins have already had their
// before_restart call.
void GtkApp::restart() {
  for (auto& plugin : plugins_)
    plugin->before_restart();
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  // The kernel ends each argument with a NUL, so `app`, an empty argument and `-v` read back as
  // three strings, the empty one kept.
  for (std::string arg; std::getline(cmdline, arg, '\0');)
    args.push_back(arg);
  std::vector<char*> argv;
  // Pointers are taken in a second loop because args may move its strings while it grows. execv
  // needs a null at the end of the list.
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Buffered output would be lost when the program is replaced, so all output streams are flushed
  // first.
  std::fflush(nullptr);
  execv(executable_path_.c_str(), argv.data());
  std::fprintf(stderr, "failed to restart the application: %s\n", std::strerror(errno));
}

// Sorts requests in turn: body chunks, calls, then files from the development server or the
// assets. Chunks and calls branch off before the GET and HEAD test because they are POST requests.
void GtkApp::handle_scheme_request(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // The slash closes the origin: without it, a longer host that begins with the app's own would
  // pass the prefix test.
  std::string origin_prefix = std::string(kAppOrigin) + "/";
  if (!uri.starts_with(origin_prefix)) {
    refuse(request, 404, "Not Found", "Not Found");
    return;
  }
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.starts_with(kBodyPath)) {
    GtkWindowImpl* caller = window_for_view(webkit_uri_scheme_request_get_web_view(request));
    if (caller == nullptr) {
      refuse(request, 403, "Forbidden", "invoke refused: unknown window");
      return;
    }
    handle_body_chunk(request, *caller,
                      std::string(path.substr(std::string_view(kBodyPath).size())));
    return;
  }
  if (path.starts_with(kInvokePath)) {
    GtkWindowImpl* caller = window_for_view(webkit_uri_scheme_request_get_web_view(request));
    if (caller == nullptr) {
      refuse(request, 403, "Forbidden", "invoke refused: unknown window");
      return;
    }
    auto command = percent_decode(path.substr(std::string_view(kInvokePath).size()));
    if (!command) {
      refuse(request, 400, "Bad Request", "invoke refused: the command name is malformed");
      return;
    }
    handle_invoke(request, *caller, std::move(*command));
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::string_view(method) != "GET" &&
      std::string_view(method) != "HEAD") {
    refuse(request, 405, "Method Not Allowed", "Method Not Allowed");
    return;
  }
  if (context_.build.load_from_dev_server) {
    // Taking one character less than the prefix keeps the slash: for the origin followed by
    // `/main.js?v=2` the server is asked for `/main.js?v=2`, query included.
    proxy_to_dev_server(request, uri.substr(origin_prefix.size() - 1));
    return;
  }
  auto decoded = percent_decode(path);
  if (!decoded) {
    refuse(request, 400, "Bad Request", "Bad Request");
    return;
  }
  AssetResponse asset = serve_asset(context_.assets, *decoded);
  // Start-up tracing for the benchmarks: what each window fetched, and when.
  if (g_getenv("QUVO_TRACE_STARTUP") != nullptr) {
    GtkWindowImpl* window = window_for_view(webkit_uri_scheme_request_get_web_view(request));
    std::fprintf(stderr, "quvo: window %s fetched %d %s\n",
                 window != nullptr ? window->label().c_str() : "?", asset.status,
                 std::string(path).c_str());
  }
  finish_with(request, asset.status, asset.reason.c_str(), asset.mime_type, std::move(asset.body),
              nullptr);
}

namespace {

// State of one call while its JSON body is read. The destructor frees the stream but not the
// request: whoever answers the request also drops that reference, so a responder can outlive this
// object.
struct PendingInvoke {
  GtkApp* app;
  WebKitURISchemeRequest* request;  // owned reference
  InvokeRequest invoke;
  GInputStream* stream = nullptr;  // owned reference
  Bytes buffer;
  std::size_t filled = 0;
  ~PendingInvoke() {
    if (stream != nullptr)
      g_object_unref(stream);
  }
};

// Names are lowered because HTTP header names ignore case and the lookups compare with lower-case
// names. A repeated header gives several entries, of which the lookups take the first.
void collect_header(const char* name, const char* value, gpointer data) {
  auto* headers = static_cast<Headers*>(data);
  std::string lower(name);
  for (char& c : lower)
    c = static_cast<char>(g_ascii_tolower(c));
  headers->emplace_back(std::move(lower), value);
}

// WebKit's objects are touched on the main thread only; a last reference dropped by a worker is
// released there.
void unref_on_main(gpointer object) {
  if (object == nullptr)
    return;
  if (g_main_context_is_owner(g_main_context_default())) {
    g_object_unref(object);
    return;
  }
  post_to_main([object] { g_object_unref(object); });
}

// A raw body read from the engine in chunks through one reused buffer, so the page's bytes are
// never gathered here whole. It comes as the call's own request body, or, for a large one, as
// chunk requests the page sends after the call, at most two at a time so the engine copies the
// next while this one is read: each is answered once its bytes are taken, which holds the page
// back until the reader wants more.
class PageBodyStream final : public BodyStream,
                             public OpenBodies::Body,
                             public std::enable_shared_from_this<PageBodyStream> {
 public:
  static constexpr std::size_t kChunksInFlight = 2;

  // The call's own body (`stream` may be null for an empty one).
  PageBodyStream(WebKitURISchemeRequest* request, GInputStream* stream,
                 std::optional<std::uint64_t> declared)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
        declared_(declared),
        chunked_(false) {
    // The segment has no request to answer: the call's own request is answered by its reply, not
    // when its body has been taken.
    if (stream != nullptr)
      segments_.push_back(Segment{stream, nullptr, 0});
  }
  // A body of `declared` bytes still to come in chunk requests.
  explicit PageBodyStream(std::uint64_t declared) : declared_(declared), chunked_(true) {}
  // The last reference may be dropped on a worker, so requests and streams go through helpers that
  // post to the main thread when needed.
  ~PageBodyStream() override {
    // Whatever still waits is told the body is no longer taken.
    answer_all(false);
    unref_on_main(request_);
    drop_deadline();
    g_object_unref(cancellable_);
  }

  std::optional<std::uint64_t> declared_length() const override { return declared_; }

  // Takes one reader only: the atomic exchange decides between threads, and a second reader gets
  // an error at once. The rest runs on the main thread, where chunks that came earlier already
  // wait in segments_.
  void read(Chunk chunk, End end, std::chrono::milliseconds within) override {
    if (started_.exchange(true)) {
      end(std::unexpected("the body was already read"));
      return;
    }
    auto self = shared_from_this();
    auto begin = [self, chunk = std::move(chunk), end = std::move(end), within]() mutable {
      if (self->ended_) {
        // Its lifetime ran out before anyone read it.
        end(std::unexpected(std::string(kLate)));
        return;
      }
      self->chunk_ = std::move(chunk);
      self->end_ = std::move(end);
      self->reading_ = true;
      self->arm_deadline(within);
      self->next();
    };
    if (g_main_context_is_owner(g_main_context_default())) {
      begin();
      return;
    }
    post_to_main(std::move(begin));
  }

  // Main thread. One chunk request of a chunked body, holding the bytes from `offset` on;
  // refused once the body has ended or when too many wait.
  void offer(WebKitURISchemeRequest* chunk_request, GInputStream* stream,
             std::optional<std::uint64_t> offset) {
    // A chunk without a usable offset is refused too. The caller keeps its own reference to the
    // request but hands over the stream, which is therefore released here.
    if (!chunked_ || ended_ || !offset || segments_.size() >= kChunksInFlight) {
      answer(chunk_request, false);
      unref_on_main(stream);
      return;
    }
    segments_.push_back(
        Segment{stream, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(chunk_request)), *offset});
    // While a read is in flight the chunk only waits in the list; arrived comes to it later
    // through next.
    if (reading_ && !busy_)
      next();
  }

 private:
  static constexpr std::size_t kChunk = 1024 * 1024;
  static constexpr std::string_view kLate = "the body did not arrive in time";

  struct Segment {
    GInputStream* stream;             // owned reference, or null for an empty chunk
    WebKitURISchemeRequest* request;  // owned reference, answered when taken; null for the call
    // Place in the body of the segment's next unread byte. It moves along with delivered_, so the
    // segment being read still matches the search in next.
    std::uint64_t offset;
  };

  static void answer(WebKitURISchemeRequest* request, bool taken) {
    if (taken) {
      finish_with(request, 200, "OK", "text/plain; charset=utf-8", text_bytes("taken"), "body");
    } else {
      refuse(request, 410, "Gone", "invoke refused: the body is no longer taken");
    }
  }

  // The request is answered before its reference is dropped, both on the main thread, whichever
  // thread lets the segment go.
  static void release(Segment segment, bool taken) {
    unref_on_main(segment.stream);
    if (segment.request == nullptr)
      return;
    WebKitURISchemeRequest* request = segment.request;
    if (g_main_context_is_owner(g_main_context_default())) {
      answer(request, taken);
      g_object_unref(request);
      return;
    }
    post_to_main([request, taken] {
      answer(request, taken);
      g_object_unref(request);
    });
  }

  void answer_all(bool taken) {
    for (auto& segment : segments_)
      release(segment, taken);
    segments_.clear();
  }

  // A call's own body ends with its stream, whatever length was declared. A chunked one needs the
  // exact count, and declared_ has a value there because the constructor for chunks sets it.
  bool whole() const { return !chunked_ || delivered_ == *declared_; }

  // Takes one step: ends the reading, starts one asynchronous read or returns to wait for offer.
  // It must not run while busy_ is set, since the read in flight writes into buffer_ and belongs
  // to the first segment.
  void next() {
    if (ended_)
      return;
    if (segments_.empty()) {
      // This ends a call without a stream, and a chunked body with a declared length of 0, before
      // any read.
      if (whole())
        finish({});
      return;  // the page's next chunk request will come
    }
    // Chunks may arrive out of order; the one that continues the body is read first.
    auto it = std::ranges::find(segments_, delivered_, &Segment::offset);
    if (it == segments_.end()) {
      // With both places taken and neither chunk next, the missing one could no longer get in:
      // with nothing delivered, chunks at 100 and 200 end the body, while one at 100 alone goes on
      // waiting.
      if (segments_.size() >= kChunksInFlight)
        finish(std::unexpected("the body's chunks do not follow each other"));
      return;
    }
    // The later steps work on the front of the list: with nothing delivered and chunks at 100 and
    // 0, the second is swapped there.
    std::iter_swap(it, segments_.begin());
    if (segments_.front().stream == nullptr) {
      segment_done();
      return;
    }
    buffer_.resize(kChunk);
    // Until arrived clears this, offer starts no second read and expire does not free the buffer.
    busy_ = true;
    // The pending read holds this stream alive until it completes.
    auto* self = new std::shared_ptr<PageBodyStream>(shared_from_this());
    g_input_stream_read_async(segments_.front().stream, buffer_.data(), buffer_.size(),
                              G_PRIORITY_DEFAULT, cancellable_, on_read, self);
  }

  // The reading ends at the deadline however far it got; the source holds only a weak
  // reference, so a body that ended first is not kept for it.
  void arm_deadline(std::chrono::milliseconds within) {
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(within.count(), 0,
                                                               std::numeric_limits<guint>::max());
    // The source itself is kept rather than its id, so drop_deadline can destroy it from any
    // thread.
    deadline_ = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(
        deadline_, on_deadline, new std::weak_ptr<PageBodyStream>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<PageBodyStream>*>(data); });
    g_source_attach(deadline_, nullptr);
  }

  // From any thread: destroying a source is safe there, and a second time does nothing.
  void drop_deadline() {
    if (deadline_ == nullptr)
      return;
    g_source_destroy(deadline_);
    g_source_unref(deadline_);
    deadline_ = nullptr;
  }

  static gboolean on_deadline(gpointer data) {
    // The lock keeps the body alive through expire, even if the reader drops its reference
    // meanwhile.
    if (auto self = static_cast<std::weak_ptr<PageBodyStream>*>(data)->lock())
      contain("an invoke body's deadline", [&] { self->expire(); });
    return G_SOURCE_REMOVE;
  }

  // Main thread: the reading's deadline, or the body's lifetime (then perhaps before reading).
  void expire() override {
    if (ended_)
      return;
    // finish would free the buffer the read still writes into, so it has to wait: the cancelled
    // read comes back to arrived, where late_ picks the message.
    if (busy_) {
      // The read in flight ends cancelled, and the body with it.
      late_ = true;
      g_cancellable_cancel(cancellable_);
      return;
    }
    finish(std::unexpected(std::string(kLate)));
  }

  // The segment read now is whole: its page is told, and the body goes on or ends.
  void segment_done() {
    // Taken out of the list before the page is told, so a place is free when its next chunk comes.
    Segment done = segments_.front();
    segments_.erase(segments_.begin());
    release(done, true);
    if (!chunked_ || whole()) {
      finish({});
      return;
    }
    next();
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the reference that next put on the heap; the body may be destroyed when this
    // callback ends, if nobody else holds it.
    std::unique_ptr<std::shared_ptr<PageBodyStream>> self(
        static_cast<std::shared_ptr<PageBodyStream>*>(data));
    contain("reading an invoke body", [&] { (*self)->arrived(source, result); });
  }

  // A negative count means the read failed or was cancelled, 0 marks the end of this segment, and
  // a positive count is data, after which next reads on.
  void arrived(GObject* source, GAsyncResult* result) {
    busy_ = false;
    GError* error = nullptr;
    gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (read < 0) {
      std::string why = late_ ? std::string(kLate)
                              : str_cat("the request body could not be read: ",
                                        error != nullptr ? error->message : "?");
      if (error != nullptr)
        g_error_free(error);
      finish(std::unexpected(std::move(why)));
      return;
    }
    if (read == 0) {
      segment_done();
      return;
    }
    const auto n = static_cast<std::size_t>(read);
    delivered_ += n;
    segments_.front().offset += n;
    // Checked before the bytes are handed on, so the reader of a chunked body gets no more than
    // declared. With 10 bytes declared and 8 delivered, a read of 4 makes 12 and ends the body.
    if (chunked_ && delivered_ > *declared_) {
      finish(std::unexpected("the body is longer than declared"));
      return;
    }
    // The span points into buffer_, which the next read overwrites, so the reader has to copy what
    // it keeps. Returning false ends the body and refuses the chunks still waiting.
    if (!chunk_(std::span<const std::uint8_t>(buffer_.data(), n))) {
      finish(std::unexpected("the reading was stopped"));
      return;
    }
    next();
  }

  // Takes effect once: ended_ is set first, so whatever the steps below set off finds the body
  // closed. end_ is emptied before it is called. If nobody has begun to read, there is no end_ to
  // call, and a later read reports the lateness itself.
  void finish(std::expected<void, std::string> outcome) {
    if (ended_)
      return;
    ended_ = true;
    drop_deadline();
    answer_all(false);
    buffer_ = Bytes();
    chunk_ = nullptr;
    End end = std::move(end_);
    end_ = nullptr;
    if (end)
      end(std::move(outcome));
  }

  WebKitURISchemeRequest* request_ = nullptr;  // owned reference: the call's request
  std::optional<std::uint64_t> declared_;
  const bool chunked_;
  std::atomic<bool> started_ = false;
  // Main thread only from here on.
  std::vector<Segment> segments_;  // the first is read now
  bool reading_ = false;
  bool busy_ = false;
  bool ended_ = false;
  bool late_ = false;
  std::uint64_t delivered_ = 0;
  Chunk chunk_;
  End end_;
  Bytes buffer_;
  GSource* deadline_ = nullptr;  // owned reference while the reading runs
  GCancellable* cancellable_ = g_cancellable_new();
};

// Both kinds of HTTP body end here. A raw one is already in invoke.body and leaves the buffer
// empty, so it skips the parsing; an empty JSON body skips it too, so a call may come without
// arguments.
void complete_invoke(std::unique_ptr<PendingInvoke> pending) {
  pending->buffer.resize(pending->filled);
  if (!pending->buffer.empty()) {
    auto parsed = invoke_args(
        pending->invoke.command,
        std::string_view(reinterpret_cast<const char*>(pending->buffer.data()), pending->filled));
    if (!parsed) {
      finish_reply(pending->request, std::unexpected(parsed.error()));
      g_object_unref(pending->request);
      return;
    }
    pending->invoke.body = std::move(*parsed);
  }
  // Copied out because the responder can outlive pending. The reference travels with it and is
  // released by the reply, so the responder must answer no more than once.
  WebKitURISchemeRequest* request = pending->request;
  Responder responder([request](InvokeResult reply) {
    // WebKit is answered on the main thread; replies from workers are queued there.
    if (g_main_context_is_owner(g_main_context_default())) {
      finish_reply(request, reply);
      g_object_unref(request);
      return;
    }
    post_to_main([request, reply = std::move(reply)] {
      finish_reply(request, reply);
      g_object_unref(request);
    });
  });
  pending->app->dispatch_invoke(std::move(pending->invoke), std::move(responder));
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data);

// JSON bodies are small: read without blocking the main thread, straight into the buffer.
void read_more(std::unique_ptr<PendingInvoke> pending) {
  constexpr std::size_t kStep = 256 * 1024;
  // Grows only between reads, when nothing points into the buffer. From empty it goes to 256 KiB,
  // then 512 KiB, then 1 MiB.
  if (pending->filled == pending->buffer.size()) {
    pending->buffer.resize(std::max(pending->buffer.size() * 2, pending->filled + kStep));
  }
  // Ownership passes to the read in flight as a bare pointer; read_body_chunk takes it back when
  // the read completes.
  PendingInvoke* raw = pending.release();
  g_input_stream_read_async(raw->stream, raw->buffer.data() + raw->filled,
                            raw->buffer.size() - raw->filled, G_PRIORITY_DEFAULT, nullptr,
                            on_body_chunk, raw);
}

// One turn of the loop that read_more starts: an error refuses the call, a read of 0 bytes
// completes it, and otherwise the next read begins behind the filled part.
void read_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingInvoke> pending(static_cast<PendingInvoke*>(data));
  GError* error = nullptr;
  gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (read < 0) {
    refuse(pending->request, 400, "Bad Request",
           str_cat("invoke refused: the request body could not be read: ",
                   error != nullptr ? error->message : "?"));
    if (error != nullptr)
      g_error_free(error);
    g_object_unref(pending->request);
    return;
  }
  if (read == 0) {
    complete_invoke(std::move(pending));
    return;
  }
  pending->filled += static_cast<std::size_t>(read);
  read_more(std::move(pending));
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  contain("reading an invoke body", [&] { read_body_chunk(source, result, data); });
}

}  // namespace

namespace {

// Holds one reference to each object during the fetch; on_dev_server_reply drops both, as the
// struct has no destructor.
struct DevServerFetch {
  WebKitURISchemeRequest* request;
  SoupMessage* message;
};

// An HTTP error from the server, such as 404, goes through to the page with its status and body;
// only a failed exchange gives 502.
void on_dev_server_reply(GObject* session, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DevServerFetch> fetch(static_cast<DevServerFetch*>(data));
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(session), result, &error);
  if (body == nullptr) {
    refuse(fetch->request, 502, "Bad Gateway",
           str_cat("the development server did not answer: ",
                   error != nullptr ? error->message : "?"));
    if (error != nullptr)
      g_error_free(error);
  } else {
    gsize size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(body, &size));
    // The type comes without its parameters, so `text/html; charset=utf-8` is passed on as
    // `text/html`. It points into the message's headers, so the message is released only after
    // finish_with.
    const char* type = soup_message_headers_get_content_type(
        soup_message_get_response_headers(fetch->message), nullptr);
    std::string status_text = soup_message_get_reason_phrase(fetch->message) != nullptr
                                  ? soup_message_get_reason_phrase(fetch->message)
                                  : "";
    finish_with(fetch->request, static_cast<int>(soup_message_get_status(fetch->message)),
                status_text.c_str(), type != nullptr ? type : "application/octet-stream",
                Bytes(bytes, bytes + size), nullptr);
    g_bytes_unref(body);
  }
  g_object_unref(fetch->message);
  g_object_unref(fetch->request);
}

}  // namespace

// Development builds keep the app origin (and with it the bridge and the invoke channel) but
// take every file from the Vite dev server.
void GtkApp::proxy_to_dev_server(WebKitURISchemeRequest* request, std::string_view path_and_query) {
  if (dev_server_session_ == nullptr)
    dev_server_session_ = soup_session_new();
  std::string base = context_.build.dev_url;
  // The path begins with a slash, so one at the end of the base is dropped to avoid two in a row.
  if (base.ends_with('/'))
    base.pop_back();
  std::string url = base + std::string(path_and_query);
  SoupMessage* message = soup_message_new("GET", url.c_str());
  if (message == nullptr) {
    refuse(request, 400, "Bad Request", "not a valid development server address");
    return;
  }
  auto* fetch = new DevServerFetch{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), message};
  soup_session_send_and_read_async(dev_server_session_, message, G_PRIORITY_DEFAULT, nullptr,
                                   on_dev_server_reply, fetch);
}

namespace {

const std::string* header_value(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name)
      return &value;
  }
  return nullptr;
}

// The whole text has to be digits: `12` gives 12, while `12x`, `-5`, an empty text and a number
// beyond 64 bits give nothing. Callers can thus tell a declared 0 from no usable value.
std::optional<std::uint64_t> decimal(std::optional<std::string_view> text) {
  std::uint64_t value = 0;
  if (!text || text->empty())
    return std::nullopt;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size())
    return std::nullopt;
  return value;
}

}  // namespace

// The same guards as a call: only our own pages hold the key, while the window shows our origin.
bool GtkApp::admit_call(WebKitURISchemeRequest* request, GtkWindowImpl& caller,
                        const Headers& headers) {
  // A false result means the request has already been answered, so the callers simply return.
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST") {
    refuse(request, 405, "Method Not Allowed", "invoke refused: calls are POST requests");
    return false;
  }
  auto header = [&](std::string_view name) -> std::optional<std::string_view> {
    for (const auto& [key, value] : headers) {
      if (key == name)
        return value;
    }
    return std::nullopt;
  };
  auto origin = header("origin");
  // The window must show the app's origin in any case. An Origin header has to match when there is
  // one; a request without it is judged by the window and the key.
  if (!caller.shows_app_origin() || (origin && *origin != kAppOrigin)) {
    refuse(request, 403, "Forbidden", "invoke refused: the calling page is not the app's own");
    return false;
  }
  auto key = header("x-quvo-invoke-key");
  if (!key || !same_key(*key, invoke_key_)) {
    refuse(request, 403, "Forbidden", "invoke refused: missing or wrong invoke key");
    return false;
  }
  return true;
}

void GtkApp::handle_body_chunk(WebKitURISchemeRequest* request, GtkWindowImpl& caller,
                               std::string id) {
  Headers headers;
  if (SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request))
    soup_message_headers_foreach(soup, collect_header, &headers);
  if (!admit_call(request, caller, headers))
    return;
  auto offset = header_value(headers, "x-quvo-body-offset");
  // offer_chunk takes over the new reference, since the chunk may wait beyond this call. The key
  // joins label and id just as handle_invoke does when it opens the body; the two must stay alike.
  offer_chunk(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), str_cat(caller.label(), "\n", id),
              decimal(offset ? std::optional<std::string_view>(*offset) : std::nullopt), 0);
}

namespace {

// The page sends a body's chunks only after its call, but the engine may hand them over first:
// a chunk for a body not seen yet waits a little for its call.
constexpr int kChunkWaits = 40;
// With 40 waits of 50 ms, a chunk is refused after about 2 seconds without its call.
constexpr guint kChunkWaitMs = 50;

struct WaitingChunk {
  GtkApp* app;
  WebKitURISchemeRequest* request;
  std::string key;
  std::optional<std::uint64_t> offset;
  int waits;
};

// Each timer runs once and frees its record; if the call is still not there, offer_chunk sets a
// new timer with a new record.
gboolean retry_chunk(gpointer data) {
  std::unique_ptr<WaitingChunk> chunk(static_cast<WaitingChunk*>(data));
  contain("a body chunk waiting for its call", [&] {
    chunk->app->offer_chunk(chunk->request, std::move(chunk->key), chunk->offset, chunk->waits);
  });
  return G_SOURCE_REMOVE;
}

}  // namespace

// Takes over one reference to the request, which moves on into the WaitingChunk or is dropped at
// the end; a body that accepts the chunk takes its own. Only an unknown key is waited for, while a
// dropped body is refused at once.
void GtkApp::offer_chunk(WebKitURISchemeRequest* request, std::string key,
                         std::optional<std::uint64_t> offset, int waits) {
  auto found = open_bodies_.find(key);
  if (found.found == OpenBodies::Found::unknown && waits < kChunkWaits) {
    g_timeout_add(kChunkWaitMs, retry_chunk,
                  new WaitingChunk{this, request, std::move(key), offset, waits + 1});
    return;
  }
  if (found.body) {
    // The cast holds because handle_invoke, which fills open_bodies_, puts PageBodyStream objects
    // there.
    static_cast<PageBodyStream*>(found.body.get())
        ->offer(request, webkit_uri_scheme_request_get_http_body(request), offset);
  } else if (found.found == OpenBodies::Found::dropped) {
    refuse(request, 410, "Gone", "invoke refused: the body is no longer taken");
  } else {
    refuse(request, 410, "Gone", "invoke refused: no call takes this body");
  }
  g_object_unref(request);
}

void GtkApp::handle_invoke(WebKitURISchemeRequest* request, GtkWindowImpl& caller,
                           std::string command) {
  Headers headers;
  if (SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(soup, collect_header, &headers);
  }
  if (!admit_call(request, caller, headers))
    return;
  auto header = [&](std::string_view name) -> std::optional<std::string_view> {
    for (const auto& [key, value] : headers) {
      if (key == name)
        return value;
    }
    return std::nullopt;
  };
  // The key has done its work in admit_call and is taken out, so the command does not find it
  // among its headers.
  std::erase_if(headers, [](const auto& entry) { return entry.first == "x-quvo-invoke-key"; });
  auto content_type = header("content-type");
  bool raw = content_type && content_type->starts_with("application/octet-stream");

  auto pending = std::make_unique<PendingInvoke>();
  pending->app = this;
  pending->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  pending->invoke.command = std::move(command);
  pending->invoke.label = caller.label();
  std::optional<std::uint64_t> declared = decimal(header("content-length"));
  // A large body follows in chunk requests under the page's id for it.
  std::optional<std::uint64_t> body_length = decimal(header("x-quvo-body-length"));
  std::optional<std::string> body_id;
  // Copied, as the erase below moves or destroys the strings that the views point into.
  if (auto id = header("x-quvo-body-id"))
    body_id.emplace(*id);
  std::erase_if(headers, [](const auto& entry) {
    return entry.first == "x-quvo-body-id" || entry.first == "x-quvo-body-length";
  });
  pending->invoke.headers = std::move(headers);
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (raw) {
    // Dispatched at once: whoever takes the call reads the body after its own checks.
    std::shared_ptr<PageBodyStream> body;
    if (body_id) {
      unref_on_main(stream);
      if (!body_length) {
        refuse(pending->request, 400, "Bad Request",
               "invoke refused: a chunked body declares its length");
        // PendingInvoke does not release the request, so an early return has to.
        g_object_unref(pending->request);
        return;
      }
      body = std::make_shared<PageBodyStream>(*body_length);
      // Registered before the call is dispatched, so that chunks find the body. The label in the
      // key lets two windows use the same id.
      if (!open_bodies_.add(str_cat(caller.label(), "\n", *body_id), body)) {
        refuse(pending->request, 409, "Conflict", "invoke refused: the body id is in use");
        g_object_unref(pending->request);
        return;
      }
    } else {
      body = std::make_shared<PageBodyStream>(request, stream, declared);
    }
    pending->invoke.body = std::move(body);
    complete_invoke(std::move(pending));
    return;
  }
  pending->stream = stream;
  // Only lengths below 256 MiB are reserved ahead; beyond that the buffer grows with what arrives.
  // For 100 bytes it is 101 long: after a first read of 100, the one that finds the end still has
  // room.
  if (declared && *declared < (std::uint64_t{1} << 28)) {
    // One read usually takes the whole body; the extra byte lets it end without a resize.
    pending->buffer.resize(static_cast<std::size_t>(*declared) + 1);
  }
  // Nothing was filled, so complete_invoke trims the buffer to empty and the call goes out without
  // arguments.
  if (pending->stream == nullptr) {
    complete_invoke(std::move(pending));
    return;
  }
  read_more(std::move(pending));
}

namespace {

// A posted call's reply: [0, value] for a result, [1, value] for the command's error value and
// [2, base64] for bytes (a reply value crosses to the page as JSON-like data only, so the page
// asks for its hot byte replies over the invoke URL instead).
void answer_message(WebKitScriptMessageReply* reply, JSCContext* context,
                    const InvokeResult& result) {
  std::string text;
  // The bytes `Hi` become [2,"SGk="]. Base64 holds nothing that JSON must escape, so the text can
  // be put together directly.
  if (const Bytes* bytes = result ? std::get_if<Bytes>(&*result) : nullptr) {
    gchar* encoded = g_base64_encode(bytes->data(), bytes->size());
    text = str_cat("[2,\"", encoded, "\"]");
    g_free(encoded);
  } else {
    const Json& payload = result ? std::get<Json>(*result) : result.error().value;
    // A rejection may echo what the page sent (a command name that is not UTF-8).
    text = str_cat(result ? "[0," : "[1,",
                   payload.dump(-1, ' ', false, Json::error_handler_t::replace), "]");
  }
  JSCValue* value = jsc_value_new_from_json(context, text.c_str());
  if (value == nullptr) {
    webkit_script_message_reply_return_error_message(reply, "the reply could not be built");
    return;
  }
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

// Makes the same origin and key checks as admit_call but answers through the reply object. The
// refusals come before the reply and the context are referenced, so they have nothing to release.
void GtkApp::handle_invoke_message(GtkWindowImpl& caller, JSCValue* message,
                                   WebKitScriptMessageReply* reply) {
  // Only our own pages hold the key, and only while the window shows our origin.
  if (!caller.shows_app_origin()) {
    webkit_script_message_reply_return_error_message(
        reply, "invoke refused: the calling page is not the app's own");
    return;
  }
  // The text whole, NULs included, so that they can be refused; the call's views point into it.
  g_autoptr(GBytes) text =
      jsc_value_is_string(message) ? jsc_value_to_string_as_bytes(message) : nullptr;
  gsize size = 0;
  const auto* data = text ? static_cast<const char*>(g_bytes_get_data(text, &size)) : nullptr;
  auto call =
      text ? split_posted_call(std::string_view(data != nullptr ? data : "", size)) : std::nullopt;
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, "invoke refused: not a call");
    return;
  }
  if (!same_key(call->key, invoke_key_)) {
    webkit_script_message_reply_return_error_message(reply,
                                                     "invoke refused: missing or wrong invoke key");
    return;
  }
  // The bridge sends a NUL in place of what is not text. The key needs no such test, as a NUL
  // cannot match a hex string.
  if (call->command.find('\0') != std::string_view::npos ||
      call->args.find('\0') != std::string_view::npos) {
    webkit_script_message_reply_return_error_message(
        reply, "invoke refused: a call names its command and carries its arguments as text");
    return;
  }
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  // Must run once and on the main thread: it answers, then drops the references to reply and
  // context taken above. An argument error uses it directly; otherwise the responder carries a
  // copy.
  auto finish = [reply, context](const InvokeResult& result) {
    answer_message(reply, context, result);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  InvokeRequest invoke;
  invoke.command = std::string(call->command);
  invoke.label = caller.label();
  // Empty argument text leaves the body unset, as an empty HTTP body does.
  if (!call->args.empty()) {
    auto parsed = invoke_args(invoke.command, call->args);
    if (!parsed) {
      finish(std::unexpected(parsed.error()));
      return;
    }
    invoke.body = std::move(*parsed);
  }
  Responder responder([finish](InvokeResult result) {
    // JavaScript values are made on the main thread; replies from workers are queued there.
    if (g_main_context_is_owner(g_main_context_default())) {
      finish(result);
      return;
    }
    // The result moves into the task because the responder's own parameter ends with this call.
    post_to_main([finish, result = std::move(result)] { finish(result); });
  });
  dispatch_invoke(std::move(invoke), std::move(responder));
}

void GtkApp::dispatch_invoke(InvokeRequest request, Responder responder) {
  dispatcher_.dispatch(*this, std::move(request), std::move(responder));
}

}  // namespace quvo::framework
