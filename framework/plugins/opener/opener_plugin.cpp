/*
 * Connects link clicks in pages to the system's opener. The page scripts catch the clicks, and the
 * http and https one calls back into `open_url`, which checks the address against the scope before
 * handing it on.
 */
#include "opener/opener_plugin.h"

#include "framework/url_pattern.h"
#include "opener/system_opener.h"

namespace quvo::plugins {

std::vector<std::string> OpenerPlugin::page_scripts() const {
  return {link_click_script()};
}

std::vector<std::string> OpenerPlugin::isolated_page_scripts() const {
  return {mail_link_click_script()};
}

std::vector<framework::Operation> OpenerPlugin::operations() {
  using framework::InvokeResult;
  return {framework::Operation::returning(
      "open_url", framework::Runs::main_thread,
      [](framework::AppHandle& app, const framework::InvokeRequest& request) -> InvokeResult {
        auto url = framework::string_arg(request, "url");
        if (!url)
          return std::unexpected(url.error());
        // The click script's own protocol filter runs in the page and does not bind other callers
        // of `open_url`, so the scope has to be checked here, before the system sees the address.
        if (!framework::url_allowed(app.context().opener_scope, *url)) {
          return std::unexpected(
              framework::invoke_error("open_url refused: \"" + *url +
                                      "\" is outside the opener scope (http and https only)"));
        }
        if (auto opened = open_with_system(*url); !opened) {
          return std::unexpected(framework::invoke_error(opened.error()));
        }
        return framework::InvokeReply{framework::Json(nullptr)};
      })};
}

}  // namespace quvo::plugins
