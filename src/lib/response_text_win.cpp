#include <windows.h>

#include "common/text.h"
#include "src/lib/response_text.h"

namespace quvo::shell {

std::optional<std::string> gb18030_to_utf8(std::string_view sequences) {
  constexpr UINT kGb18030 = 54936;
  if (sequences.empty())
    return std::string();
  const int length = static_cast<int>(sequences.size());
  const int units =
      MultiByteToWideChar(kGb18030, MB_ERR_INVALID_CHARS, sequences.data(), length, nullptr, 0);
  if (units <= 0)
    return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  if (MultiByteToWideChar(kGb18030, MB_ERR_INVALID_CHARS, sequences.data(), length, wide.data(),
                          units) != units) {
    return std::nullopt;
  }
  auto utf8 = plugins::wide_to_utf8(wide);
  if (!utf8)
    return std::nullopt;
  return std::move(*utf8);
}

}  // namespace quvo::shell
