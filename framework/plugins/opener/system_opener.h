// Hands a link to the system's default handler (GIO on Linux, ShellExecuteW on Windows).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quvo::plugins {

// http, https, mailto and tel: the links a click in a page may send outside the app.
bool is_external_link(std::string_view url);

std::expected<void, std::string> open_with_system(const std::string& url);

// Page script: a plain left click on a link that opens a new window (target _blank,
// or Ctrl or Shift held) with an http, https, mailto or tel address goes to the
// system instead of the browser engine. http(s) goes through the `open_url`
// operation; mailto and tel through the window's "quvoOpenLink" message handler.
std::string_view link_click_script();

}  // namespace quvo::plugins
