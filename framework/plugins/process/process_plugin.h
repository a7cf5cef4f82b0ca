// The process plugin: pages may restart the application; exiting is not theirs to ask.
#pragma once

#include "framework/plugin.h"

namespace quvo::plugins {

class ProcessPlugin final : public framework::Plugin {
 public:
  std::string_view name() const override { return "process"; }
  std::vector<framework::Operation> operations() override;
};

}  // namespace quvo::plugins
