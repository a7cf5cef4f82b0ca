// Routes one invoke to the application's command handler or to a capability-checked framework
// operation.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "framework/builder.h"
#include "framework/capability.h"
#include "framework/plugin.h"

namespace quvo::framework {

class InvokeDispatcher {
 public:
  // The largest raw body a framework operation takes.
  static constexpr std::size_t kMaxOperationBodyBytes = std::size_t{1} << 28;

  InvokeDispatcher(const CapabilitySet& capabilities, CommandHandler command_handler)
      : capabilities_(capabilities), command_handler_(std::move(command_handler)) {}

  // Registers "plugin:<plugin>|<operation>"; a duplicate id is refused.
  std::expected<void, std::string> add_operation(std::string_view plugin, Operation operation);

  // Main thread. The command handler sees every call first, a raw body still unread; what it
  // does not recognise must be a framework operation granted to the calling label, which then
  // gets the body whole. A throw anywhere below, here or in the
  // task spawned for an async operation, becomes the call's rejection.
  void dispatch(AppHandle& app, InvokeRequest request, Responder responder) const;

  bool has_operation(std::string_view id) const { return operations_.contains(id); }

 private:
  void route(AppHandle& app, InvokeRequest request, const Responder& responder) const;
  void run(AppHandle& app, const Operation& operation, InvokeRequest request,
           const Responder& responder) const;

  const CapabilitySet& capabilities_;
  CommandHandler command_handler_;
  std::map<std::string, Operation, std::less<>> operations_;
};

}  // namespace quvo::framework
