/*
 * Checks and normalizes the text and JSON entered for dictionaries and their items. A check
 * returns either the cleaned value or a Chinese message for the user. Text is trimmed first,
 * codes, values and colours are then upper-cased, and the rule is tested on that result, so
 * callers should keep the returned value and not their input. Names and labels are measured by
 * utf16_length, which shares its UTF-8 decoder with the search for Chinese characters. Extra data
 * passes check_json_object before its own test.
 */
#include "system/dictionary_rules.h"

#include <algorithm>
#include <limits>

#include "http_types.h"

namespace quvo::server::system {
namespace {

constexpr int64_t kMaxSortOrder = 2147483647;
constexpr int64_t kMaxSafeInteger = 9007199254740991;

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Changes ASCII letters alone, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// through as they are.
std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// One upper-case letter and then `min_rest` to `max_rest` letters, digits or underscores.
bool is_code(std::string_view text, size_t min_rest, size_t max_rest) {
  // The empty test must come first: front() needs a character, and size() - 1 below would wrap
  // round to a huge number.
  if (text.empty() || !is_upper(text.front()))
    return false;
  size_t rest = text.size() - 1;
  if (rest < min_rest || rest > max_rest)
    return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return is_upper(c) || is_digit(c) || c == '_'; });
}

// Code points of UTF-8 text; invalid bytes count as one each.
template <typename F>
void for_each_code_point(std::string_view text, F&& f) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text counts its lead byte alone, which keeps the loop
    // below inside the text.
    if (i + n > text.size())
      n = 1;
    // Keeps the payload bits of the lead byte, then appends six bits from each following byte. For
    // E4 B8 AD, n is 3 and the mask 0x0F, giving 4, then 0x138, then 0x4E2D.
    uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    f(cp);
    i += n;
  }
}

}  // namespace

size_t utf16_length(std::string_view utf8) {
  size_t units = 0;
  // Code points above U+FFFF take a surrogate pair in UTF-16, so U+1F600 counts as 2 towards a
  // limit of 80.
  for_each_code_point(utf8, [&](uint32_t cp) { units += cp > 0xFFFF ? 2 : 1; });
  return units;
}

std::expected<std::string, std::string> check_dictionary_code(std::string_view text) {
  std::string code = upper(trim(text));
  if (!is_code(code, 1, 63))
    return std::unexpected("编码需以大写字母开头，仅含大写字母、数字和下划线，长度 2-64 位");
  return code;
}

std::expected<std::string, std::string> check_dictionary_name(std::string_view text) {
  std::string name = trim(text);
  size_t length = utf16_length(name);
  if (length < 1 || length > 80)
    return std::unexpected("字典名称需填写 1-80 个字");
  return name;
}

std::expected<std::string, std::string> check_item_value(std::string_view text) {
  std::string value = upper(trim(text));
  if (!is_code(value, 0, 79))
    return std::unexpected("字典值需以大写字母开头，仅含大写字母、数字和下划线，共 1-80 位");
  return value;
}

std::expected<std::string, std::string> check_item_label(std::string_view text) {
  std::string label = trim(text);
  size_t length = utf16_length(label);
  bool chinese = false;
  // Ideographs count here but punctuation does not, so a label of digits and U+3002 full stops is
  // refused.
  for_each_code_point(label, [&](uint32_t cp) { chinese |= cp >= 0x4E00 && cp <= 0x9FFF; });
  if (length < 1 || length > 80 || !chinese)
    return std::unexpected("中文名称需填写 1-80 个字，并至少包含一个中文字符");
  return label;
}

std::expected<std::optional<std::string>, std::string> check_color(std::string_view text) {
  std::string color = upper(trim(text));
  // No colour is a success that holds nullopt, which callers can tell apart from the error below.
  if (color.empty())
    return std::optional<std::string>();
  bool hex = color.size() == 7 && color[0] == '#' &&
             std::all_of(color.begin() + 1, color.end(),
                         [](char c) { return is_digit(c) || (c >= 'A' && c <= 'F'); });
  if (!hex)
    return std::unexpected("颜色必须使用标准的 6 位十六进制色值，例如 #3B82F6");
  return std::optional(color);
}

std::expected<int64_t, std::string> check_sort_order_text(std::string_view text) {
  const std::string bad = "排序值必须是大于等于 0 的整数";
  std::string digits = trim(text);
  int64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c))
      return std::unexpected(bad);
    value = value * 10 + (c - '0');
    // Tested after each digit, so value is at most 2147483647 before the next multiplication and a
    // long run of digits cannot overflow int64_t. Leading zeros are accepted: "007" gives 7.
    if (value > kMaxSortOrder)
      return std::unexpected(bad);
  }
  return value;
}

std::expected<int64_t, std::string> check_sort_order(const nlohmann::json& value) {
  const std::string bad = "排序值必须是大于等于 0 的整数";
  if (value.is_null())
    return 0;
  if (value.is_number_unsigned()) {
    // Compared as uint64_t before the cast, since a number above the int64_t range would turn
    // negative if it were cast first.
    auto number = value.get<uint64_t>();
    if (number <= static_cast<uint64_t>(kMaxSortOrder))
      return static_cast<int64_t>(number);
  }
  if (value.is_number_integer() && value.get<int64_t>() == 0)
    return 0;
  return std::unexpected(bad);
}

bool has_unsafe_integer(const nlohmann::ordered_json& value) {
  // is_number_integer is also true for unsigned values, so these are handled first. The parser
  // stores numbers without a minus sign as unsigned, which leaves the negative ones to the next
  // test.
  if (value.is_number_unsigned())
    return value.get<uint64_t>() > static_cast<uint64_t>(kMaxSafeInteger);
  if (value.is_number_integer())
    return value.get<int64_t>() < -kMaxSafeInteger;
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (has_unsafe_integer(item))
        return true;
    }
  }
  return false;
}

std::expected<std::string, std::string> check_json_object(const nlohmann::ordered_json& value,
                                                          size_t max_bytes,
                                                          std::string_view not_object,
                                                          std::string_view too_large) {
  if (!value.is_object())
    return std::unexpected(std::string(not_object));
  if (has_unsafe_integer(value))
    return std::unexpected("扩展数据包含超出安全整数范围的数字");
  std::string compact =
      value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (compact.size() > max_bytes) {
    std::string message(too_large);
    if (auto at = message.find("<n>"); at != std::string::npos)
      message.replace(at, 3, std::to_string(compact.size()));
    return std::unexpected(message);
  }
  return compact;
}

std::expected<std::string, std::string> check_dictionary_extra(
    const nlohmann::ordered_json& value) {
  auto compact = check_json_object(value, 4096, "扩展数据必须是标准的 JSON 对象",
                                   "扩展数据大小为 <n> 字节，不能超过 4096 字节");
  if (!compact)
    return compact;
  // Not a defence (these texts are only ever shown as text), but a clear refusal.
  std::string lower = to_lower(*compact);
  if (lower.find("<script") != std::string::npos || lower.find("javascript:") != std::string::npos)
    return std::unexpected("扩展数据包含不安全脚本内容（已拦截）");
  return compact;
}

std::optional<ItemStatus> parse_item_status(std::string_view text) {
  if (text == "DRAFT")
    return ItemStatus::kDraft;
  if (text == "ENABLED")
    return ItemStatus::kEnabled;
  if (text == "DISABLED")
    return ItemStatus::kDisabled;
  return std::nullopt;
}

bool item_status_move_allowed(std::string_view from, std::string_view to) {
  return (from == "DRAFT" && to == "ENABLED") || (from == "ENABLED" && to == "DISABLED") ||
         (from == "DISABLED" && to == "ENABLED");
}

}  // namespace quvo::server::system
