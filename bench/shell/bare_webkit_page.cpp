// The shell benchmark's floors, with none of the framework:
//   bare-webkit-page page DIR      one window on a small static page of our own: the engine's
//                                  own cost for a window that shows a form. With "--measure"
//                                  the page also times a bare script-message handler and a
//                                  custom-scheme GET of 10 MiB, and prints the results. With
//                                  "--automation" it waits for WebKitWebDriver to run the same
//                                  measure (window.__bareMeasure()), as the shell's in-page
//                                  figures are taken.
//   bare-webkit-page console DIR   the console's two windows from the embedded asset table,
//                                  loaded as the shell loads them.
//   bare-webkit-page url DIR URL [SCRIPT]
//                                  one 1440 x 900 window on URL, with SCRIPT (a file) run at
//                                  document start; the page's "benchResult" posts are printed.
//                                  The console benchmarks measure the shell's engine with it.
// Both print the shell's trace lines ("quvo: window L load-finished", "quvo: window L mark M").
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "framework/asset_protocol.h"

namespace {

// Filled by main in console mode before any window opens, because serve_console reads it from the
// first request on.
quvo::framework::AssetTable assets;
// 10,485,760 bytes, the length the page's script checks for. serve_bench hands this memory to
// WebKit uncopied, so it must not be resized or freed while a request may still read it.
std::vector<guint8> big_body(10u * 1024 * 1024);

// A form like the sign-in window's, static: what a window costs the engine before any app code.
constexpr std::string_view kPage = R"html(<!doctype html>
<html lang="zh-CN"><head><meta charset="UTF-8"><title>bare</title>
<style>body{margin:0;font:14px sans-serif}form{display:grid;gap:12px;padding:47px 40px}
header{height:198px;background:linear-gradient(#1b1f4b,#3b2d6b)}input,button{height:40px}</style>
</head><body><header></header><form><h1>欢迎回来</h1><input aria-label="账号">
<input type="password" aria-label="登录密码"><button type="button">登录</button></form>
<script>
const post = (name, value) => window.webkit.messageHandlers[name].postMessage(value);
const measure = async () => {
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  // Timed like the shell's invoke in bench/shell/run.mjs: 11 batches of 100 after 10 warm-ups.
  for (let i = 0; i < 10; ++i) await post('bareInvoke', {});
  const invoke = [];
  for (let batch = 0; batch < 11; ++batch) {
    const t = performance.now();
    for (let i = 0; i < 100; ++i) await post('bareInvoke', {});
    invoke.push((performance.now() - t) / 100);
  }
  const get = [];
  for (let i = 0; i < 6; ++i) {
    const t = performance.now();
    const bytes = (await (await fetch('bench://localhost/10mib', { cache: 'no-store' })).arrayBuffer()).byteLength;
    if (bytes !== 10 * 1024 * 1024) throw new Error('short body ' + bytes);
    if (i > 0) get.push(performance.now() - t);
  }
  return { invokeMs: median(invoke), schemeGet10MiBMs: median(get) };
};
window.__bareMeasure = measure;
// Ready after the frame and the engine's report of the first contentful paint, as the console's
// start-up marks are (console/src/app/startup-trace.ts).
const painted = new Promise((resolve) => new PerformanceObserver((list, observer) => {
  if (list.getEntriesByName('first-contentful-paint').length) { observer.disconnect(); resolve(); }
}).observe({ type: 'paint', buffered: true }));
const framed = new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
Promise.all([painted, framed]).then(async () => {
  post('quvoTrace', 'ready');
  if (location.hash === '#measure') {
    try { post('benchResult', JSON.stringify(await measure())); }
    catch (error) { post('benchResult', JSON.stringify({ error: String(error) })); }
  }
});
</script></body></html>)html";

// Answers one request and takes over the caller's reference to `bytes`. The stream keeps its own
// reference to the bytes and the reply keeps one to the stream, so the unrefs at the end drop only
// what this function holds, and callers must not unref `bytes` again.
void finish(WebKitURISchemeRequest* request, GBytes* bytes, int status, const char* mime) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply, mime);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Serves a request from the embedded table. The path carries no fragment: both console windows ask
// for "/index.html", and the "#/login" or "#/home" part stays in the page for its own routing.
void serve_console(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto response = quvo::framework::serve_asset(assets, path);
  // open_window attached the label before it started the load, so the trace can tell which of the
  // two windows fetched a file.
  auto* label = static_cast<const char*>(
      g_object_get_data(G_OBJECT(webkit_uri_scheme_request_get_web_view(request)), "quvo-label"));
  std::fprintf(stderr, "quvo: window %s fetched %d %s\n", label != nullptr ? label : "?",
               response.status, path);
  // The body moves to the heap because the GBytes points into it without copying and may outlive
  // this call. The free function deletes the vector when the last reference goes.
  auto* body = new quvo::framework::Bytes(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<quvo::framework::Bytes*>(p); }, body);
  finish(request, bytes, response.status, response.mime_type.c_str());
}

void serve_bench(WebKitURISchemeRequest* request, gpointer) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path == "/10mib") {
    // Neither copied nor freed by GLib, which is right for big_body's static storage: the timed
    // GET then includes no allocation of the body on this side.
    finish(request, g_bytes_new_static(big_body.data(), big_body.size()), 200,
           "application/octet-stream");
  } else {
    finish(request, g_bytes_new_static(kPage.data(), kPage.size()), 200,
           "text/html; charset=utf-8");
  }
}

// `label` is the pointer given at connect time. WebKit also reports a finished load after one that
// failed, so this line alone does not prove that the page arrived.
void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer label) {
  if (event == WEBKIT_LOAD_FINISHED)
    std::fprintf(stderr, "quvo: window %s load-finished\n", static_cast<const char*>(label));
}

void on_mark(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer label) {
  g_autofree char* mark = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::fprintf(stderr, "quvo: window %s mark %s\n", static_cast<const char*>(label), mark);
}

// Results go to stdout and trace lines to stderr, so a reader can take them apart. The flush
// matters because stdout is buffered when piped and the process stays in its main loop after
// printing.
void on_result(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  g_autofree char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("bench-result %s\n", text);
  std::fflush(stdout);
}

// Sends the posted value straight back, so the page's await times the bare round trip. TRUE tells
// WebKit that the message was handled; the reply is already given, so no reference to it has to be
// kept.
gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

// Under WebKitWebDriver: the views are made controlled by automation, and the session drives the
// first one.
bool automated = false;
// Set by the first open_window call and not owned here: the window that contains the view keeps it
// alive.
GtkWidget* first_view = nullptr;

// Returns the view that is already open instead of making a new one, so the driver's session lands
// on the page main loaded, where window.__bareMeasure is defined.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  return WEBKIT_WEB_VIEW(first_view);
}

// The session object first exists when this signal arrives, so its own handler can be connected no
// earlier than here.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// Opens one window and starts its load. The order counts: script and message handlers go into the
// content manager first, then the view is built on it, and the load comes last, so nothing the
// page posts early is missed. `label` is kept as a bare pointer by the signals and the view, so it
// must outlive them; main passes string literals.
void open_window(WebKitWebContext* context, const char* label, const std::string& url, int width,
                 int height, bool visible, const char* script_file = nullptr) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (script_file != nullptr) {
    g_autofree char* source = nullptr;
    if (!g_file_get_contents(script_file, &source, nullptr, nullptr)) {
      std::fprintf(stderr, "bare-webkit-page: cannot read %s\n", script_file);
      std::exit(2);
    }
    // Runs in the top frame only, not in iframes. The two null lists set no URL filter, so the
    // script also runs on pages the window navigates to later.
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // The signal is connected before the name is registered, so no message can arrive without a
  // receiver. The part after "::" must equal the registered name, or the callback is not called.
  g_signal_connect(content, "script-message-received::quvoTrace", G_CALLBACK(on_mark),
                   const_cast<char*>(label));
  webkit_user_content_manager_register_script_message_handler(content, "quvoTrace");
  g_signal_connect(content, "script-message-received::benchResult", G_CALLBACK(on_result), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "benchResult");
  g_signal_connect(content, "script-message-with-reply-received::bareInvoke", G_CALLBACK(on_invoke),
                   nullptr);
  // Registered with a reply, so postMessage gives the page a promise for the echoed value; the two
  // handlers above answer nothing. The null world name means the page's own script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bareInvoke",
                                                                         nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  // The three properties can be set only at construction, hence g_object_new. `automated` must
  // therefore have its final value before the first window opens.
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              content, "is-controlled-by-automation", automated, nullptr));
  if (first_view == nullptr)
    first_view = view;
  // The view holds its own reference by now; this drops the one from creation.
  g_object_unref(content);
  g_object_set_data(G_OBJECT(view), "quvo-label", const_cast<char*>(label));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), const_cast<char*>(label));
  gtk_widget_show(view);
  // Realizing creates the window's native resources without showing it. The console's main window
  // is left in this state, yet its page loads like the other's.
  gtk_widget_realize(window);
  if (visible)
    gtk_widget_show(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // gtk_init takes the GTK options it knows out of argv, so the positions below are counted after
  // it.
  gtk_init(&argc, &argv);
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc < 3 || (mode != "page" && mode != "console" && mode != "url") ||
      (mode == "url" && argc < 4)) {
    std::fprintf(stderr,
                 "usage: bare-webkit-page page|console DIR [--measure|--automation] | url DIR URL "
                 "[SCRIPT]\n");
    return 2;
  }
  // Both flags count only in page mode and only as the third argument, so at most one of them is
  // in effect.
  bool measure = mode == "page" && argc > 3 && std::strcmp(argv[3], "--measure") == 0;
  automated = mode == "page" && argc > 3 && std::strcmp(argv[3], "--automation") == 0;
  // Web data and cache live under DIR, so a run on a fresh DIR starts cold and a second run on the
  // same one can find what the first stored.
  std::string data = std::string(argv[2]) + "/data", cache = std::string(argv[2]) + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  if (automated) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  if (mode == "page") {
    // Writes one byte in every 4096, holding the low 8 bits of the block number: offset 4096 gets
    // 1, 8192 gets 2, and at 1,048,576 (block 256) the value is 0 again.
    for (std::size_t i = 0; i < big_body.size(); i += 4096)
      big_body[i] = static_cast<guint8>(i >> 12);
    // The scheme has to be known to the context before open_window, whose load sends the first
    // request for it.
    webkit_web_context_register_uri_scheme(context, "bench", serve_bench, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    // The page reads "#measure" from its location and starts the measure by itself; without it the
    // page only posts its ready mark.
    open_window(context, "bare", measure ? "bench://localhost/#measure" : "bench://localhost/", 440,
                616, true);
  } else if (mode == "url") {
    open_window(context, "bench", argv[3], 1440, 900, true, argc > 4 ? argv[4] : nullptr);
  } else {
    assets = quvo::config::embedded_assets();
    webkit_web_context_register_uri_scheme(context, "quvo", serve_console, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quvo");
    open_window(context, "login", "quvo://localhost/index.html#/login", 440, 616, true);
    open_window(context, "main", "quvo://localhost/index.html#/home", 1400, 860, false);
  }
  // Nothing here leaves the loop, so the process runs until it is ended from outside.
  gtk_main();
}
