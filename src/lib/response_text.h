// A response body as text: the charset of its Content-Type, a byte-order mark first, invalid
// sequences as U+FFFD. Recognised: UTF-8, UTF-16 (LE/BE), GBK/GB18030 and Latin-1 labels (read
// as windows-1252, as browsers do); any other label means UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quvo::shell {

enum class TextEncoding { utf8, utf16le, utf16be, gb18030, windows1252 };

// The `charset` parameter of a Content-Type value, as written (unquoted); none when absent.
std::optional<std::string> content_type_charset(std::string_view content_type);

TextEncoding encoding_for_label(std::string_view label);

// `content_type` is the response's Content-Type value, or null when it has none.
std::string decode_response_text(std::span<const std::uint8_t> body,
                                 const std::string* content_type);

// Platform part: well-formed two-byte GB18030 sequences and four-byte ones inside the BMP
// (which follow a table) to UTF-8; none when the platform cannot map one of them.
std::optional<std::string> gb18030_to_utf8(std::string_view sequences);

}  // namespace quvo::shell
