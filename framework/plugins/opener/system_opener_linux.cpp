/*
 * Opens an address with GIO's default handler and turns a failure into text.
 */
#include <gio/gio.h>

#include "opener/system_opener.h"

namespace quvo::plugins {

std::expected<void, std::string> open_with_system(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // Copies the message first, since g_error_free releases the string it points to.
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr)
      g_error_free(error);
    return std::unexpected("cannot open " + url + ": " + message);
  }
  return {};
}

}  // namespace quvo::plugins
