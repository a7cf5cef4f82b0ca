/*
 * Turns JSON bodies and query strings into checked values. A Reader finds a field by name, checks
 * its type and limits, and on a problem records a message with the field's path in a shared
 * FieldErrors and returns nullopt, so one pass can gather several errors and result() turns them
 * into one 400 error. The parse functions know the text formats and hand their message back for
 * the Reader to file under the path. Readers point to the JSON root and the FieldErrors, which
 * must outlive them; only a query's values are kept alive by the readers themselves.
 */
#include "request_reader.h"

#include <chrono>
#include <limits>

#include "http_types.h"

namespace quvo::server {
namespace {

// Accepts ASCII digits only, whatever the locale, and copes with bytes above 0x7F where char is
// signed.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a field of fixed width: a sign, a space or a missing digit gives nullopt, while "08" gives
// 8.
std::optional<int> digits_at(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size())
    return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(text[i]))
      return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Digits only, into int64 without overflow; `negative` allows down to INT64_MIN.
std::optional<int64_t> exact_integer(std::string_view digits, bool negative) {
  if (digits.empty())
    return std::nullopt;
  // INT64_MIN has a magnitude one larger than INT64_MAX, so the value is gathered unsigned against
  // a limit that depends on the sign.
  uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  uint64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c))
      return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so value never passes the limit. For a positive number,
    // 922337203685477580 may be followed by 7 but not by 8.
    if (value > (limit - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  // 2^63 has no positive int64 form to negate, so it is returned as INT64_MIN directly.
  if (negative)
    return value == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

// The bytes of the white space that begins at `at` (what the console's trim() takes away:
// ASCII space and controls, no-break spaces, the typographic spaces, the ideographic space
// that Chinese input methods type, the byte-order mark), or 0.
size_t space_at(std::string_view s, size_t at) {
  // Yields 0 past the end, so a sequence cut short at the end of the text is not taken for a
  // space.
  auto byte = [&](size_t i) {
    return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0;
  };
  unsigned char b0 = byte(0), b1 = byte(1), b2 = byte(2);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D))
    return 1;
  if (b0 == 0xC2 && b1 == 0xA0)
    return 2;
  // The b2 >= 0x80 test is needed because the 0 that stands for an absent third byte would pass b2
  // <= 0x8A.
  bool space = (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) ||
               (b0 == 0xE2 && b1 == 0x80 &&
                (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) && b2 >= 0x80) ||
               (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) ||
               (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) || (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF);
  return space ? 3 : 0;
}

}  // namespace

std::string trim_text(std::string_view text) {
  // Stops when space_at returns 0, which it also does once the text is empty.
  while (size_t n = space_at(text, 0))
    text.remove_prefix(n);
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    // A space takes one to three bytes, so each length is tried from the end, and it must match
    // exactly. For an ideographic space (E3 80 80), lengths 1 and 2 start on a continuation byte
    // and fail, and 3 matches.
    for (size_t n = 1; n <= 3 && n <= text.size(); ++n) {
      if (space_at(text, text.size() - n) == n) {
        text.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return std::string(text);
}

size_t text_length(std::string_view utf8) {
  // Invalid UTF-8 gets the largest size, so a caller that compares with a maximum refuses it
  // without a separate test.
  return checked_utf16_length(utf8).value_or(std::numeric_limits<size_t>::max());
}

// Counts UTF-16 units, the way JavaScript measures strings: a common Chinese character is three
// bytes and one unit, an emoji such as U+1F600 four bytes and two units. Malformed bytes give
// nullopt.
std::optional<size_t> checked_utf16_length(std::string_view utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    size_t length = byte < 0x80           ? 1
                    : (byte >> 5) == 0x6  ? 2
                    : (byte >> 4) == 0xE  ? 3
                    : (byte >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || i + length > utf8.size())
      return std::nullopt;
    // Strips the length marker from the first byte: for three bytes the mask is 0xFF >> 4 = 0x0F,
    // which keeps four bits.
    uint32_t code = length == 1 ? byte : byte & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80)
        return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by sequence length, the smallest code that needs that many bytes. C0 80 decodes to
    // 0, below 0x80, and is refused.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return std::nullopt;  // overlong forms and surrogates are not text
    units += code >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

std::expected<int64_t, std::string> parse_amount_minor(std::string_view text) {
  if (text.empty())
    return std::unexpected("金额不能为空");
  bool negative = text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  // Digits are checked here first, so that a later failure of exact_integer means either no digits
  // at all, as in "-", or a value out of range. "12.50" and "+5" stop here.
  for (char c : digits) {
    if (!is_digit(c))
      return std::unexpected("金额必须是以分为单位的整数");
  }
  auto value = exact_integer(digits, negative);
  if (!value)
    return std::unexpected(digits.empty() ? "金额必须是以分为单位的整数" : "金额超出范围");
  return *value;
}

std::expected<int64_t, std::string> parse_iso_time(std::string_view text) {
  const std::string bad = "时间必须是带时区的 ISO 8601 格式，如 2026-01-31T08:00:00+08:00";
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T') ||
      text[13] != ':' || text[16] != ':') {
    return std::unexpected(bad);
  }
  auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
  auto hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2),
       second = digits_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second)
    return std::unexpected(bad);
  size_t pos = 19;
  int millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    size_t start = ++pos;
    while (pos < text.size() && is_digit(text[pos]))
      ++pos;
    size_t count = pos - start;
    if (count == 0 || count > 9)
      return std::unexpected(bad);
    // Keeps three digits, filling with zeros and cutting without rounding: ".5" gives 500 and
    // ".1239" gives 123.
    for (size_t i = 0; i < 3; ++i)
      millis = millis * 10 + (i < count ? text[start + i] - '0' : 0);
  }
  int offset_minutes = 0;
  std::string_view zone = text.substr(pos);
  if (zone == "Z") {
    offset_minutes = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    auto oh = digits_at(zone, 1, 2), om = digits_at(zone, 4, 2);
    if (!oh || !om || *oh > 14 || *om > 59)
      return std::unexpected(bad);
    // Minutes east of UTC: "+08:00" gives 480 and "-03:30" gives -210.
    offset_minutes = (*oh * 60 + *om) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::unexpected(bad);
  }
  using namespace std::chrono;
  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  // date.ok() knows month lengths and leap years, so 30 February is refused. A leap second,
  // written as 60, is refused too.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59)
    return std::unexpected(bad);
  int64_t days = sys_days(date).time_since_epoch().count();
  // Subtracting the offset turns local time into UTC: 08:00:00+08:00 is 28,800 − 28,800 = 0
  // seconds into that same day. Dates before 1970 give negative results.
  int64_t seconds = days * 86'400 + *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

std::expected<std::string, std::string> parse_business_no(std::string_view text, char prefix) {
  std::string message =
      prefix == 'V' ? "老板编号必须是 V 加 5 至 31 位数字" : "打手编号必须是 D 加 5 至 31 位数字";
  // The limits count the prefix letter, so 6 to 32 characters mean 5 to 31 digits.
  if (text.size() < 6 || text.size() > 32 || text.front() != prefix)
    return std::unexpected(message);
  for (char c : text.substr(1)) {
    if (!is_digit(c))
      return std::unexpected(message);
  }
  return std::string(text);
}

// The length is measured after trimming, so padding with spaces cannot reach the minimum of five,
// and the trimmed text is what the caller gets.
std::expected<std::string, std::string> parse_reason(std::string_view text, size_t max_chars) {
  std::string trimmed = trim_text(text);
  auto units = checked_utf16_length(trimmed);
  if (!units)
    return std::unexpected("原因包含无效字符");
  size_t length = *units;
  if (length < 5)
    return std::unexpected("原因至少填写 5 个字");
  if (length > max_chars)
    return std::unexpected("原因最多 " + std::to_string(max_chars) + " 个字");
  return trimmed;
}

// Errors keep the order in which they were found, and the first one supplies the headline in
// to_error().
void FieldErrors::add(FieldPath path, std::string message) {
  errors_.push_back({{"path", std::move(path)}, {"message", std::move(message)}});
}

// The headline is the first message, while the whole list travels under "errors". The general text
// serves a call made with nothing recorded.
ApiError FieldErrors::to_error() const {
  std::string first = errors_.empty() ? "请求参数无效" : errors_[0]["message"].get<std::string>();
  return make_error(400, "VALIDATION_ERROR", first, {{"errors", errors_}});
}

ApiResult<void> FieldErrors::result() const {
  if (errors_.empty())
    return {};
  return std::unexpected(to_error());
}

Reader::Reader(const nlohmann::json* root, FieldErrors& errors, FieldPath base, bool from_query)
    : root_(root), errors_(&errors), base_(std::move(base)), from_query_(from_query) {}

Reader Reader::body(const nlohmann::json& root, FieldErrors& errors) {
  // An absent body is no error in itself. Any other non-object is reported with an empty path, and
  // since has() then finds nothing, required fields are reported as well.
  if (!root.is_null() && !root.is_object())
    errors.add({}, "请求正文必须是 JSON 对象");
  return Reader(&root, errors, {}, false);
}

Reader Reader::query(std::string_view query, FieldErrors& errors) {
  // The values live on the heap because the Reader keeps a raw pointer to them, which must stay
  // good when the Reader is returned or moved.
  auto values = std::make_shared<nlohmann::json>(nlohmann::json::object());
  if (auto pairs = query_pairs(query)) {
    for (auto& [name, value] : *pairs) {
      // The first value stays and each repeat is reported, so a request with a repeated parameter
      // is not quietly settled by order.
      if (values->contains(name)) {
        errors.add({name}, "参数重复");
        continue;
      }
      (*values)[name] = std::move(value);
    }
  } else {
    errors.add({}, "查询参数的编码无效");
  }
  Reader reader(values.get(), errors, {}, true);
  // Moving the pointer does not move the JSON, so the address given to the constructor above still
  // holds.
  reader.owned_ = std::move(values);
  return reader;
}

// Puts the name after the reader's own place, so a field inside a list element carries list name,
// index and field name.
FieldPath Reader::path_of(std::string_view name) const {
  FieldPath path = base_;
  path.emplace_back(std::string(name));
  return path;
}

void Reader::fail(std::string_view name, std::string message) {
  errors_->add(path_of(name), std::move(message));
}

// An explicit JSON null counts as absent, and so does each field when the root is not an object.
bool Reader::has(std::string_view name) const {
  if (root_ == nullptr || !root_->is_object())
    return false;
  auto it = root_->find(name);
  return it != root_->end() && !it->is_null();
}

// The one lookup behind the typed readers: it records an error only for a required field and
// returns a pointer into the root's tree, not a copy. An empty string in a body is passed on, for
// the caller to judge.
const nlohmann::json* Reader::member(std::string_view name, Presence presence) {
  if (has(name)) {
    const nlohmann::json& value = *root_->find(name);
    // An empty query parameter counts as absent.
    if (!(from_query_ && value.is_string() && value.get_ref<const std::string&>().empty()))
      return &value;
  }
  if (presence == Presence::kRequired)
    fail(name, "必填");
  return nullptr;
}

std::optional<std::string> Reader::text(std::string_view name, TextRule rule) {
  const nlohmann::json* value =
      member(name, rule.required ? Presence::kRequired : Presence::kOptional);
  if (value == nullptr)
    return std::nullopt;
  if (!value->is_string()) {
    fail(name, "必须是文本");
    return std::nullopt;
  }
  std::string text = rule.trim ? trim_text(value->get_ref<const std::string&>())
                               : value->get_ref<const std::string&>();
  // Tested after trimming, so with trim on, a field of spaces alone is absent: an error if
  // required, otherwise nullopt with nothing recorded.
  if (text.empty()) {
    if (rule.required)
      fail(name, "必填");
    return std::nullopt;
  }
  auto units = checked_utf16_length(text);
  if (!units) {
    fail(name, "包含无效字符");
    return std::nullopt;
  }
  if (*units > rule.max_chars) {
    fail(name, "最多 " + std::to_string(rule.max_chars) + " 个字");
    return std::nullopt;
  }
  return text;
}

std::optional<int64_t> Reader::integer(std::string_view name, int64_t min, int64_t max,
                                       Presence presence) {
  const nlohmann::json* value = member(name, presence);
  if (value == nullptr)
    return std::nullopt;
  std::optional<int64_t> number;
  if (value->is_number_integer()) {
    // Converting an unsigned value above INT64_MAX to int64_t would wrap to a negative number that
    // might pass the range check, so it is refused as not an integer.
    if (value->is_number_unsigned() && value->get<uint64_t>() > uint64_t{INT64_MAX}) {
      number = std::nullopt;
    } else {
      number = value->get<int64_t>();
    }
  } else if (from_query_ && value->is_string()) {
    // Query values arrive as text, so digits are parsed here; in a body, "5" in quotes is refused,
    // and so is 5.0.
    const auto& text = value->get_ref<const std::string&>();
    bool negative = !text.empty() && text.front() == '-';
    number = exact_integer(negative ? std::string_view(text).substr(1) : text, negative);
  }
  if (!number) {
    fail(name, "必须是整数");
    return std::nullopt;
  }
  if (*number < min || *number > max) {
    fail(name, "必须在 " + std::to_string(min) + " 至 " + std::to_string(max) + " 之间");
    return std::nullopt;
  }
  return number;
}

std::optional<bool> Reader::boolean(std::string_view name, Presence presence) {
  const nlohmann::json* value = member(name, presence);
  if (value == nullptr)
    return std::nullopt;
  if (value->is_boolean())
    return value->get<bool>();
  // Only the exact words count, so "1" or "True" falls through to the error, as does a quoted
  // "true" in a body.
  if (from_query_ && value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    if (text == "true")
      return true;
    if (text == "false")
      return false;
  }
  fail(name, "必须是布尔值");
  return std::nullopt;
}

std::optional<int64_t> Reader::amount_minor(std::string_view name, Presence presence) {
  const nlohmann::json* value = member(name, presence);
  if (value == nullptr)
    return std::nullopt;
  // A JSON number is refused even when whole: many clients hold numbers as doubles, which lose
  // exact integers beyond 2^53.
  if (!value->is_string()) {
    fail(name, "金额必须是以分为单位的十进制字符串");
    return std::nullopt;
  }
  auto amount = parse_amount_minor(value->get_ref<const std::string&>());
  if (!amount) {
    fail(name, amount.error());
    return std::nullopt;
  }
  return *amount;
}

// Both ends are allowed: 0 is nothing and 10,000 is the whole.
std::optional<int64_t> Reader::basis_points(std::string_view name, Presence presence) {
  return integer(name, 0, 10'000, presence);
}

// Gives milliseconds since 1970 in UTC, so times sent with different offsets can be compared
// directly.
std::optional<int64_t> Reader::time(std::string_view name, Presence presence) {
  const nlohmann::json* value = member(name, presence);
  if (value == nullptr)
    return std::nullopt;
  if (!value->is_string()) {
    fail(name, "时间必须是文本");
    return std::nullopt;
  }
  auto millis = parse_iso_time(value->get_ref<const std::string&>());
  if (!millis) {
    fail(name, millis.error());
    return std::nullopt;
  }
  return *millis;
}

// There is no optional form: an absent reason is reported as an error.
std::optional<std::string> Reader::reason(std::string_view name, size_t max_chars) {
  const nlohmann::json* value = member(name, Presence::kRequired);
  if (value == nullptr)
    return std::nullopt;
  if (!value->is_string()) {
    fail(name, "原因必须是文本");
    return std::nullopt;
  }
  auto reason = parse_reason(value->get_ref<const std::string&>(), max_chars);
  if (!reason) {
    fail(name, reason.error());
    return std::nullopt;
  }
  return *reason;
}

std::optional<std::string> Reader::business_no(std::string_view name, char prefix,
                                               Presence presence) {
  // The cap of 64 is above the 32 characters a number may have, so one of 40 characters gets the
  // message about the number's format, not the one about length.
  auto raw = text(name, {.required = presence == Presence::kRequired, .max_chars = 64});
  if (!raw)
    return std::nullopt;
  auto number = parse_business_no(*raw, prefix);
  if (!number) {
    fail(name, number.error());
    return std::nullopt;
  }
  return *number;
}

std::optional<std::string> Reader::enumeration(std::string_view name,
                                               std::span<const std::string> allowed,
                                               Presence presence) {
  // The cap also bounds the error below, which repeats the refused value.
  auto raw = text(name, {.required = presence == Presence::kRequired, .max_chars = 128});
  if (!raw)
    return std::nullopt;
  // The match is exact, including upper and lower case.
  for (const auto& value : allowed) {
    if (value == *raw)
      return raw;
  }
  fail(name, "取值 " + *raw + " 不在字典中");
  return std::nullopt;
}

std::optional<std::vector<std::string>> Reader::texts(std::string_view name, size_t max_items,
                                                      TextRule rule, Presence presence) {
  const nlohmann::json* value = member(name, presence);
  if (value == nullptr)
    return std::nullopt;
  if (!value->is_array()) {
    fail(name, "必须是数组");
    return std::nullopt;
  }
  if (value->size() > max_items) {
    fail(name, "最多 " + std::to_string(max_items) + " 项");
    return std::nullopt;
  }
  std::vector<std::string> items;
  bool ok = true;
  // Goes on after a bad item, so each one is reported under its own index. The result is all or
  // nothing, and an empty array gives an empty list, not nullopt.
  for (size_t i = 0; i < value->size(); ++i) {
    FieldPath path = path_of(name);
    path.emplace_back(i);
    const auto& item = (*value)[i];
    std::string text = item.is_string() ? (rule.trim ? trim_text(item.get_ref<const std::string&>())
                                                     : item.get_ref<const std::string&>())
                                        : std::string();
    if (!item.is_string()) {
      errors_->add(path, "必须是文本");
      ok = false;
    } else if (text.empty() || text_length(text) > rule.max_chars) {
      // Empty, too long and invalid UTF-8 share this message, because text_length gives invalid
      // text the largest size.
      errors_->add(path, "需填写 1-" + std::to_string(rule.max_chars) + " 个字");
      ok = false;
    } else {
      items.push_back(std::move(text));
    }
  }
  if (!ok)
    return std::nullopt;
  return items;
}

Reader Reader::object(std::string_view name) {
  // Stands in for an absent or wrongly typed object, so the caller can go on reading. It is static
  // because the returned Reader keeps its address.
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json* target = &kEmpty;
  if (has(name)) {
    const nlohmann::json& value = *root_->find(name);
    if (value.is_object())
      target = &value;
    else
      fail(name, "必须是对象");
  }
  // Absence is not reported here. The required fields inside are then reported as missing, each
  // under the full path.
  Reader nested(target, *errors_, path_of(name), from_query_);
  // Shares the query's values, so the nested reader stays usable after its parent is gone. For a
  // body there is nothing to share, and the root must outlive both.
  nested.owned_ = owned_;
  return nested;
}

std::optional<std::vector<Reader>> Reader::objects(std::string_view name, size_t max_items,
                                                   Presence presence) {
  const nlohmann::json* value = member(name, presence);
  if (value == nullptr)
    return std::nullopt;
  if (!value->is_array()) {
    fail(name, "必须是数组");
    return std::nullopt;
  }
  if (value->size() > max_items) {
    fail(name, "最多 " + std::to_string(max_items) + " 项");
    return std::nullopt;
  }
  std::vector<Reader> readers;
  bool ok = true;
  // Elements that are not objects are each recorded by index, and one is enough to withhold the
  // whole list, so callers never see indexes shifted by a skipped element.
  for (size_t i = 0; i < value->size(); ++i) {
    FieldPath path = path_of(name);
    path.emplace_back(i);
    if (!(*value)[i].is_object()) {
      errors_->add(path, "必须是对象");
      ok = false;
      continue;
    }
    // Points at the element inside the array, so the array must not change while these readers are
    // in use.
    Reader nested(&(*value)[i], *errors_, std::move(path), from_query_);
    nested.owned_ = owned_;
    readers.push_back(std::move(nested));
  }
  if (!ok)
    return std::nullopt;
  return readers;
}

}  // namespace quvo::server
