// Windows: starts the verified MSI package in passive mode; the caller then exits.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quvo::plugins {

// The installer's command line: msiexec.exe /i "<package>" /passive /norestart.
std::vector<std::wstring> passive_installer_command(const std::filesystem::path& package);

std::expected<void, std::string> start_passive_installer(const std::filesystem::path& package);

}  // namespace quvo::plugins
