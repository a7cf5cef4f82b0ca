// Hands a link to the system's default handler (GIO on Linux, ShellExecuteW on Windows).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quvo::plugins {

std::expected<void, std::string> open_with_system(const std::string& url);

// Page script: a plain left click on a link that opens a new window (target _blank,
// or Ctrl or Shift held) with an http or https address goes to the system instead of
// the browser engine, through the `open_url` operation.
std::string link_click_script();

// The same for mailto and tel links, in the isolated script world: it hands the address and
// whether the click was the user's own (a script's click() is not) to the window's
// "quvoOpenLink" message handler, which no page script can reach.
std::string mail_link_click_script();

}  // namespace quvo::plugins
