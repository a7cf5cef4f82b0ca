/*
 * Turns one page call into exactly one route: the application's handler, a rejection, or a
 * registered operation. Registration fills a map keyed by full id; dispatch() then wraps route()
 * in an exception guard, and route() looks the id up, asks the capabilities and passes the request
 * to run(), which picks the thread. A streamed body is collected between the capability check and
 * run(). Work that may finish after dispatch() returns gets its own guard, because the first one
 * no longer covers it.
 */
#include "framework/dispatcher.h"

#include "framework/str_cat.h"

namespace quvo::framework {

std::expected<void, std::string> InvokeDispatcher::add_operation(std::string_view plugin,
                                                                 Operation operation) {
  std::string id = str_cat("plugin:", plugin, "|", operation.name);
  if (!operation.handler)
    return std::unexpected(str_cat("operation ", id, " has no handler"));
  // try_emplace leaves the map unchanged when the id exists, so the first registration stays in
  // force.
  auto [_, inserted] = operations_.try_emplace(id, std::move(operation));
  if (!inserted)
    return std::unexpected(str_cat("operation ", id, " registered twice"));
  return {};
}

void InvokeDispatcher::dispatch(AppHandle& app, InvokeRequest request, Responder responder) const {
  // Copied because the request is moved into route() while the guard still needs the name for its
  // rejection.
  const std::string command = request.command;
  run_guarded(command, responder, [&] { route(app, std::move(request), responder); });
}

void InvokeDispatcher::route(AppHandle& app, InvokeRequest request,
                             const Responder& responder) const {
  // Only a handler that recognised the call takes the request.
  if (command_handler_ && command_handler_(app, std::move(request), responder))
    return;
  auto it = operations_.find(request.command);
  if (it == operations_.end()) {
    responder.reply(std::unexpected(command_not_found(request.command)));
    return;
  }
  // Lookup comes before this check, so an unknown name answers "not found" even when nothing
  // grants it.
  if (!capabilities_.allows(request.label, request.command)) {
    responder.reject(str_cat(request.command, " not allowed on window \"", request.label,
                             "\": no capability grants it"));
    return;
  }
  const Operation& operation = it->second;
  if (BodyStream* stream = request.stream()) {
    // Operations take their raw bodies whole, read only now that the call is allowed.
    // Held by the reply too: the request's body is replaced while the stream is still ending.
    auto held = std::get<std::shared_ptr<BodyStream>>(request.body);
    read_whole_body(*stream, kMaxOperationBodyBytes,
                    [this, &app, &operation, held, request = std::move(request),
                     responder](std::expected<Bytes, std::string> body) mutable {
                      if (!body) {
                        responder.reject(str_cat("invalid body for command `", request.command,
                                                 "`: ", body.error()));
                        return;
                      }
                      request.body = std::move(*body);
                      const std::string command = request.command;
                      run_guarded(command, responder,
                                  [&] { run(app, operation, std::move(request), responder); });
                    });
    return;
  }
  run(app, operation, std::move(request), responder);
}

void InvokeDispatcher::run(AppHandle& app, const Operation& operation, InvokeRequest request,
                           const Responder& responder) const {
  if (operation.runs == Runs::main_thread) {
    operation.handler(OperationCall{app, std::move(request), responder});
    return;
  }
  // The task keeps references to the app and to the operation inside the map, so both must outlive
  // it. Map nodes do not move when further operations are added.
  app.runtime().spawn([&app, &operation, request = std::move(request), responder]() mutable {
    const std::string command = request.command;
    run_guarded(command, responder, [&] {
      operation.handler(OperationCall{app, std::move(request), responder});
    });
  });
}

}  // namespace quvo::framework
