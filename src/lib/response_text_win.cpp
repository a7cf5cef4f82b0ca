/*
 * Converts GB18030 to UTF-8 by way of UTF-16, and gives no value when either stage fails.
 */
#include <windows.h>

#include "common/text.h"
#include "src/lib/response_text.h"

namespace quvo::shell {

namespace {

// The first call only measures and the second must fill exactly that many units.
// MB_ERR_INVALID_CHARS makes malformed bytes fail instead of being replaced.
std::optional<std::wstring> to_wide(UINT code_page, std::string_view bytes) {
  const int length = static_cast<int>(bytes.size());
  const int units =
      MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (units <= 0)
    return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(),
                          units) != units) {
    return std::nullopt;
  }
  return wide;
}

}  // namespace

std::optional<std::string> gb18030_to_utf8(std::string_view sequences) {
  constexpr UINT kGb18030 = 54936;
  constexpr UINT kGbk = 936;
  // MultiByteToWideChar rejects a zero length, so an empty run is answered before it is called.
  if (sequences.empty())
    return std::string();
  auto wide = to_wide(kGb18030, sequences);
  // Without the GB18030 tables (Wine has none) GBK still reads the two-byte sequences.
  if (!wide && GetLastError() == ERROR_INVALID_PARAMETER)
    wide = to_wide(kGbk, sequences);
  if (!wide)
    return std::nullopt;
  auto utf8 = plugins::wide_to_utf8(*wide);
  if (!utf8)
    return std::nullopt;
  return std::move(*utf8);
}

}  // namespace quvo::shell
