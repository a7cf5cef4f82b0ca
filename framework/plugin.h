// The plugin interface: how a facility (single instance, URL opener, process, native HTTP,
// updater, ...) joins the application.
//
// A plugin has a name, is set up while the application is built (in the order plugins were
// added; a failed setup fails the build), may add scripts to our own pages, and offers named
// framework operations. Before any setup, while only the context exists and the toolkit and its
// engine are not loaded yet, each plugin may settle what must come first (`prepare`, in the same
// order); a prepare or a setup may end the process, as a later launch does after handing over.
// A page calls an operation as "plugin:<plugin name>|<operation name>"; the framework checks
// that id against the capability set for the calling window before the handler runs, so a
// handler never sees a refused call. The shell lists its plugins, in set-up order, in
// src/lib/shell_plugins.cpp. Scopes (the HTTP allow-list, the URL opener's scope) and
// the updater settings come from `app.context()`.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"
#include "framework/invoke.h"

namespace quvo::framework {

enum class Runs {
  main_thread,    // runs inside the dispatch on the main thread; must not block for long
  async_runtime,  // runs on a worker of the async runtime; may use spawn_blocking for I/O
};

struct OperationCall {
  AppHandle& app;
  InvokeRequest request;  // command, calling label, JSON args or raw bytes, headers
  Responder responder;    // reply JSON, bytes or an error, once, from any thread
};

struct Operation {
  std::string name;  // the part after "|"
  Runs runs = Runs::main_thread;
  std::function<void(OperationCall call)> handler;

  // An operation whose handler returns its result; it is replied at once.
  static Operation returning(std::string name, Runs runs,
                             std::function<InvokeResult(AppHandle&, const InvokeRequest&)> body);
};

// Lets a setup end the process on purpose (e.g. exit status 0 after a second-instance
// hand-over); the builder stops there and plugins after this one are never set up.
class SetupControl {
 public:
  void end_process(int exit_code) { end_code_ = exit_code; }
  std::optional<int> end_code() const { return end_code_; }

 private:
  std::optional<int> end_code_;
};

class Plugin {
 public:
  virtual ~Plugin() = default;

  // Lower-case name, unique in the app: the "<plugin name>" of its operation ids.
  virtual std::string_view name() const = 0;

  // Runs while the application is built, before any plugin's setup and before the toolkit and
  // its engine are loaded, so a process that ends here never loads them.
  virtual std::expected<void, std::string> prepare(const AppContext& context,
                                                   SetupControl& control) {
    (void)context;
    (void)control;
    return {};
  }

  // Runs while the application is built; windows do not exist yet.
  virtual std::expected<void, std::string> setup(AppHandle& app, SetupControl& control) {
    (void)app;
    (void)control;
    return {};
  }

  // Scripts run at document start in our own pages only (never in other origins).
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // Scripts run at document start in our own pages' top frame, in a script world of their own
  // that page scripts cannot reach; only there is the window's "quvoOpenLink" message handler.
  virtual std::vector<std::string> isolated_page_scripts() const { return {}; }

  virtual std::vector<Operation> operations() { return {}; }

  // Every run event, after the framework's own handling (main thread).
  virtual void on_run_event(AppHandle& app, const RunEvent& event) {
    (void)app;
    (void)event;
  }

  // Called by AppHandle::restart before the process is replaced: release what the new process
  // must be able to take (locks, sockets, mutexes), flush what must survive.
  virtual void before_restart() {}
};

// Every plugin's prepare, in order, behind one exception barrier: a failure names its plugin and
// stops there; a plugin that asks to end the process ends it here with its code. A backend calls
// this before it loads its toolkit.
std::expected<void, std::string> prepare_plugins(
    const std::vector<std::unique_ptr<Plugin>>& plugins, const AppContext& context);

}  // namespace quvo::framework
