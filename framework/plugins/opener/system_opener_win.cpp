/*
 * Opens an address through the Windows shell, after converting it from UTF-8 to the UTF-16 that
 * ShellExecuteW takes.
 */
#include <windows.h>

#include <shellapi.h>

#include "common/text.h"
#include "opener/system_opener.h"

namespace quvo::plugins {

std::expected<void, std::string> open_with_system(const std::string& url) {
  auto wide = utf8_to_wide(url);
  if (!wide)
    return std::unexpected("cannot open " + url + ": " + wide.error());
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32; lower ones are error codes, such as 2 for a
  // file not found.
  if (result <= 32) {
    return std::unexpected("cannot open " + url + ": " +
                           win32_error_text(static_cast<unsigned long>(result)));
  }
  return {};
}

}  // namespace quvo::plugins
