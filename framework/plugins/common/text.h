// Text helpers shared by the plugins: UTF-8 repair and, on Windows, UTF-16 conversion.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quvo::plugins {

// Copies `bytes`, replacing every ill-formed UTF-8 sequence with U+FFFD.
std::string repair_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

std::string ascii_lower(std::string_view text);

// One argument quoted so that CommandLineToArgvW reads it back whole (spaces, quotes and
// trailing backslashes included). Portable, so the rules are tested on every target.
std::wstring quote_windows_argument(std::wstring_view argument);

#ifdef _WIN32
// Fails on text that is not valid UTF-8 (or, the other way, unpaired surrogates).
std::expected<std::wstring, std::string> utf8_to_wide(std::string_view text);
std::expected<std::string, std::string> wide_to_utf8(std::wstring_view text);
// The system's message for an error code (Win32 or HRESULT) as one line of UTF-8 (line
// breaks dropped); empty when the system has none.
std::string win32_system_message(unsigned long code);
// The system's message for a Win32 error code, as "message (code)".
std::string win32_error_text(unsigned long code);
#endif

}  // namespace quvo::plugins
