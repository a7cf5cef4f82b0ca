// The URL opener plugin: `open_url` within the opener scope, and the link click script.
#pragma once

#include "framework/plugin.h"

namespace quvo::plugins {

class OpenerPlugin final : public framework::Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  std::vector<std::string> page_scripts() const override;
  std::vector<std::string> isolated_page_scripts() const override;
  std::vector<framework::Operation> operations() override;
};

}  // namespace quvo::plugins
