// Building and running the application: managed state, the command handler, plugins, run events.
#pragma once

#include <any>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "framework/app_handle.h"
#include "framework/context.h"
#include "framework/plugin.h"

namespace quvo::framework {

// The application's own commands. Returns whether it recognised the name; when it did, it owns
// the reply through `responder` and may have taken the request (a large raw body moves on to
// the command instead of being copied). A handler that returns false leaves the request as it
// was: unrecognised names fall through to the framework operations.
using CommandHandler =
    std::function<bool(AppHandle& app, InvokeRequest&& request, const Responder& responder)>;
using RunEventHook = std::function<void(AppHandle& app, const RunEvent& event)>;

class App {
 public:
  virtual ~App() = default;
  virtual AppHandle& handle() = 0;
  // Runs the event loop; windows of the context are created on the first ready event. Returns the
  // exit code the loop ended with.
  virtual int run(RunEventHook hook) = 0;
};

class AppBuilder {
 public:
  // Registers managed state; a second registration of the same type is refused.
  template <class T>
  std::expected<void, std::string> manage(std::shared_ptr<T> value) {
    auto [_, inserted] =
        states_.try_emplace(std::type_index(typeid(T)), std::any(std::move(value)));
    if (!inserted)
      return std::unexpected(std::string("state already managed: ") + typeid(T).name());
    return {};
  }
  AppBuilder& invoke_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
  }
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
  }
  // Trusts this one certificate (PEM) for `host`, applied before any window exists; every
  // other certificate error still fails the load. Backends without the facility ignore it.
  AppBuilder& allow_tls_certificate(std::string host, std::string certificate_pem) {
    tls_allowances_.push_back({std::move(host), std::move(certificate_pem)});
    return *this;
  }

  // Creates the application and sets the plugins up in order. A setup that ends the process
  // (SetupControl::end_process) ends it here with its code.
  std::expected<std::unique_ptr<App>, std::string> build(const AppContext& context) &&;

  struct TlsAllowance {
    std::string host;
    std::string certificate_pem;
  };
  struct Parts {
    std::map<std::type_index, std::any> states;
    CommandHandler command_handler;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::vector<TlsAllowance> tls_allowances;
  };
  // What the builder holds, for a backend (or a test's stand-in) to build from.
  Parts into_parts() && {
    return Parts{std::move(states_), std::move(command_handler_), std::move(plugins_),
                 std::move(tls_allowances_)};
  }

 private:
  std::map<std::type_index, std::any> states_;
  CommandHandler command_handler_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<TlsAllowance> tls_allowances_;
};

}  // namespace quvo::framework
