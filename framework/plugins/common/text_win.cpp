/*
 * Converts between UTF-8 and UTF-16 through the Windows API and turns error codes into text. Each
 * conversion calls the API twice, first with no buffer to learn the length and check the input,
 * then to fill a string of that size. The message functions build on this: win32_error_text takes
 * its text from win32_system_message, which converts it with wide_to_utf8.
 */
#include <windows.h>

#include "text.h"

namespace quvo::plugins {

std::expected<std::wstring, std::string> utf8_to_wide(std::string_view text) {
  // The API reports a zero length as a failure, so empty text is answered here.
  if (text.empty()) {
    return std::wstring{};
  }
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) {
    return std::unexpected("text is not valid UTF-8");
  }
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

std::expected<std::string, std::string> wide_to_utf8(std::wstring_view text) {
  if (text.empty()) {
    return std::string{};
  }
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    return std::unexpected("text is not valid UTF-16");
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

std::string win32_system_message(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, to be
  // released with LocalFree; IGNORE_INSERTS leaves placeholders such as %1 as they are, since no
  // arguments are passed.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (n > 0 && buffer != nullptr) {
    std::wstring_view view(buffer, n);
    while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ')) {
      view.remove_suffix(1);
    }
    // One line: inner line breaks become a blank.
    std::wstring line;
    // "A\r\nB" gives "A B": \r adds the blank and \n finds it there.
    for (wchar_t c : view) {
      const bool line_break = c == L'\r' || c == L'\n';
      if (!line_break) {
        line += c;
      } else if (!line.empty() && line.back() != L' ') {
        line += L' ';
      }
    }
    message = wide_to_utf8(line).value_or("");
  }
  if (buffer != nullptr) {
    LocalFree(buffer);
  }
  return message;
}

std::string win32_error_text(unsigned long code) {
  const std::string message = win32_system_message(code);
  const std::string code_text = "error " + std::to_string(code);
  return message.empty() ? code_text : message + " (" + code_text + ")";
}

}  // namespace quvo::plugins
