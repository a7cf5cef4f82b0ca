// The WebKitGTK backend: GTK windows with one web view each, the app's custom scheme, the invoke
// channel and event delivery.
#pragma once

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "framework/builder.h"
#include "framework/dispatcher.h"
#include "framework/event_hub.h"
#include "framework/open_bodies.h"

namespace quvo::framework {

class GtkWindowImpl;

class GtkApp final : public App, public AppHandle {
 public:
  GtkApp(AppContext context, AppBuilder::Parts parts);
  ~GtkApp() override;

  // Plugins are set up before GTK starts (a later launch has left earlier, while they were
  // prepared).
  std::expected<void, std::string> setup_plugins();
  std::expected<void, std::string> start_toolkit();

  // App
  AppHandle& handle() override { return *this; }
  int run(RunEventHook hook) override;

  // AppHandle
  const AppContext& context() const override { return context_; }
  AsyncRuntime& runtime() override { return runtime_; }
  std::filesystem::path app_data_dir() const override;
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  void run_on_main_thread(std::function<void()> task) override;
  WindowHandle* window(std::string_view label) override;
  std::vector<std::string> window_labels() const override;
  void exit(int code) override;
  void restart() override;

  // Backend internals used by windows and the scheme handler.
  EventHub& events() { return hub_; }
  const std::string& invoke_key() const { return invoke_key_; }
  void window_destroyed(GtkWindowImpl* window);
  void deliver(std::string_view event, std::optional<std::string_view> target, const Json& payload);
  void handle_scheme_request(WebKitURISchemeRequest* request);
  void proxy_to_dev_server(WebKitURISchemeRequest* request, std::string_view uri);
  void handle_invoke(WebKitURISchemeRequest* request, GtkWindowImpl& caller, std::string command);
  // One chunk of a large raw body a call announced under `id`.
  void handle_body_chunk(WebKitURISchemeRequest* request, GtkWindowImpl& caller, std::string id);
  // Hands a chunk (an owned reference) to its body, once the body's call has come.
  void offer_chunk(WebKitURISchemeRequest* request, std::string key,
                   std::optional<std::uint64_t> offset, int waits);
  bool admit_call(WebKitURISchemeRequest* request, GtkWindowImpl& caller, const Headers& headers);
  void dispatch_invoke(InvokeRequest request, Responder responder);
  // A JSON call a page posted as a message; the reply is answered (or refused) once, later.
  void handle_invoke_message(GtkWindowImpl& caller, JSCValue* message,
                             WebKitScriptMessageReply* reply);
  void send_run_event(const RunEvent& event);
  void create_context_windows();
  GtkWindowImpl* window_for_view(WebKitWebView* view);
  WebKitWebView* first_view();

 protected:
  std::any* find_state(std::type_index type) override;

 private:
  std::string page_script_for(const std::string& label) const;

  AppContext context_;
  std::map<std::type_index, std::any> states_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<AppBuilder::TlsAllowance> tls_allowances_;
  AsyncRuntime runtime_;
  EventHub hub_;
  InvokeDispatcher dispatcher_;
  std::string invoke_key_;
  // Chunked bodies still taken, by calling label and the page's id; main thread only.
  OpenBodies open_bodies_;
  // Resolved at start: after an update replaced the file, /proc/self/exe names the
  // deleted old image, while this path names the new one.
  std::string executable_path_;
  std::vector<std::string> plugin_scripts_;
  std::string isolated_script_;  // the plugins' scripts for the isolated world, in order
  WebKitWebContext* web_context_ = nullptr;
  SoupSession* dev_server_session_ = nullptr;
  std::vector<std::unique_ptr<GtkWindowImpl>> windows_;
  RunEventHook hook_;
  bool windows_created_ = false;
  std::atomic<bool> loop_running_ = false;
  bool automation_ = false;
  int exit_code_ = 0;
};

}  // namespace quvo::framework
