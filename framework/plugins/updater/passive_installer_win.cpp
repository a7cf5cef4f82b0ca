/*
 * Builds the msiexec command line for an MSI package and launches it through the Windows shell,
 * without waiting for the installation to end.
 */
#include <windows.h>

#include <shellapi.h>

#include "common/text.h"
#include "updater/passive_installer.h"

namespace quvo::plugins {

std::vector<std::wstring> passive_installer_command(const std::filesystem::path& package) {
  return {L"msiexec.exe", L"/i", package.wstring(), L"/passive", L"/norestart"};
}

std::expected<void, std::string> start_passive_installer(const std::filesystem::path& package) {
  // The comparison is case-sensitive, so a name ending in ".MSI" is refused.
  if (package.extension() != ".msi") {
    return std::unexpected("the update package is not a Windows installer (.msi): " +
                           package.string());
  }
  std::wstring parameters;
  const auto command = passive_installer_command(package);
  // Starts at 1 because the program name goes into lpFile. Quoting keeps a path with spaces as one
  // argument.
  for (std::size_t i = 1; i < command.size(); ++i) {
    if (!parameters.empty())
      parameters += L" ";
    parameters += L"\"" + command[i] + L"\"";
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Asks for the process handle, closed below, and suppresses error dialogs so a failure comes
  // back as text.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = command[0].c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    return std::unexpected("cannot start the installer: " + win32_error_text(GetLastError()));
  }
  if (info.hProcess != nullptr)
    CloseHandle(info.hProcess);
  return {};
}

}  // namespace quvo::plugins
