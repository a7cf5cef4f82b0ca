/*
 * Turns bytes into the hexadecimal text that both SHA-256 implementations return, and joins quoted
 * words into the command line that the Win32 tool runner starts.
 */
#include "runtime_system.h"

#include "common/text.h"

namespace quvo::webview2 {

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // High half first: 0xA5 gives "a5".
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

std::wstring windows_command_line(const std::vector<std::wstring>& words) {
  // Every word is quoted: user folders hold spaces.
  std::wstring line;
  for (const std::wstring& word : words) {
    if (!line.empty()) {
      line += L' ';
    }
    line += plugins::quote_windows_argument(word);
  }
  return line;
}

}  // namespace quvo::webview2
