/*
 * Adapts a handler that returns its result to one that answers through a responder, and walks the
 * plugins' early preparation, folding success, error and exception into one expected value so that
 * a single check names the plugin and stops.
 */
#include "framework/plugin.h"

#include <exception>

#include "framework/process_exit.h"
#include "framework/str_cat.h"

namespace quvo::framework {

Operation Operation::returning(std::string name, Runs runs,
                               std::function<InvokeResult(AppHandle&, const InvokeRequest&)> body) {
  return Operation{std::move(name), runs, [body = std::move(body)](OperationCall call) {
                     call.responder.reply(body(call.app, call.request));
                   }};
}

std::expected<void, std::string> prepare_plugins(
    const std::vector<std::unique_ptr<Plugin>>& plugins, const AppContext& context) {
  for (const auto& plugin : plugins) {
    SetupControl control;
    std::expected<void, std::string> result;
    try {
      result = plugin->prepare(context, control);
    } catch (const std::exception& error) {
      result = std::unexpected(std::string("preparation threw: ") + error.what());
    } catch (...) {
      result = std::unexpected(std::string("preparation threw"));
    }
    // Checked before the end code: a plugin that both fails and asks to end gives the error.
    if (!result)
      return std::unexpected(str_cat("plugin ", plugin->name(), ": ", result.error()));
    if (auto code = control.end_code())
      end_process(*code);
  }
  return {};
}

}  // namespace quvo::framework
