#include "framework_plugins.h"

#include "http/http_plugin.h"
#include "opener/opener_plugin.h"
#include "process/process_plugin.h"
#include "single_instance/single_instance_plugin.h"
#include "updater/updater_plugin.h"

namespace quvo::plugins {

std::vector<std::unique_ptr<framework::Plugin>> make_framework_plugins(
    OnSecondInstance on_second_instance, std::function<void()> before_hand_over_exit) {
  std::vector<std::unique_ptr<framework::Plugin>> plugins;
  plugins.push_back(std::make_unique<SingleInstancePlugin>(std::move(on_second_instance),
                                                           std::move(before_hand_over_exit)));
  plugins.push_back(std::make_unique<OpenerPlugin>());
  plugins.push_back(std::make_unique<ProcessPlugin>());
  auto http = std::make_unique<HttpPlugin>();
  // The updater reaches the network through the HTTP plugin's client (one jar, one pool); the
  // app owns both plugins for its whole life.
  auto updater = std::make_unique<UpdaterPlugin>([http = http.get()] { return http->client(); });
  plugins.push_back(std::move(http));
  plugins.push_back(std::move(updater));
  return plugins;
}

}  // namespace quvo::plugins
