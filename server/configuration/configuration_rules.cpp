/*
 * Checks configuration values against the rules of their fields and words the messages for the
 * console. validate_domain sends each field through validate_field_value, which leaves the verdict
 * to validate_field_rule and may reword its message in units that suit the key, such as hours or
 * MiB. After the single fields it compares settings that depend on each other within a domain. An
 * empty result means the value is accepted, and no state is kept between calls.
 */
#include "configuration/configuration_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <regex>
#include <set>

namespace quvo::server::configuration {
namespace {

// ---- display units of the keys with a unit suffix ----

enum class Kind { kMoney, kPercent, kDataSize, kDuration };

// scale says how many stored units make one of this unit, and max_fraction how many decimals it
// may show. One byte is 1/1024 KiB, which takes 10 decimals to write exactly.
struct DisplayUnit {
  std::string label;
  int64_t scale;
  int max_fraction;
};

// The order of the units carries meaning: select_unit tries them from the back and falls back to
// the front one, so the list must not be empty.
struct Presentation {
  Kind kind;
  std::vector<DisplayUnit> units;  // smallest first
};

struct Factors {
  int64_t rest;
  int twos = 0;
  int fives = 0;
};

// n without its factors 2 and 5, and how many of each it had.
Factors twos_and_fives(int64_t n) {
  // n must not be 0, as 0 divides by 2 for ever and the loop would not end. For 60 the result is
  // two twos, one five and a rest of 3.
  Factors f{n};
  for (; f.rest % 2 == 0; f.rest /= 2)
    ++f.twos;
  for (; f.rest % 5 == 0; f.rest /= 5)
    ++f.fives;
  return f;
}

int fraction_digits_of_scale(int64_t scale) {
  // A fraction whose denominator is made of twos and fives ends after as many decimals as the
  // larger count: 100 has two of each and needs 2. A rest such as the 3 in 60 is ignored, because
  // decimals_needed turns away values that do not divide it out.
  Factors f = twos_and_fives(scale);
  return std::max(f.twos, f.fives);
}

// Chooses the units by the end of the key alone. A key without a known ending gets none, and its
// messages then stay in plain numbers.
std::optional<Presentation> presentation_for(std::string_view key) {
  if (key.ends_with("Bytes")) {
    return Presentation{
        Kind::kDataSize,
        {{"字节", 1, 0}, {"KiB", 1024, 10}, {"MiB", 1048576, 20}, {"GiB", 1073741824, 30}}};
  }
  if (key.ends_with("Minor"))
    return Presentation{Kind::kMoney, {{"元", 100, 2}}};
  if (key.ends_with("Bps"))
    return Presentation{Kind::kPercent, {{"%", 100, 2}}};
  struct Duration {
    const char* label;
    int64_t seconds;
  };
  static constexpr Duration kDurations[] = {{"秒", 1},     {"分钟", 60},   {"小时", 3600},
                                            {"天", 86400}, {"周", 604800}, {"年", 31536000}};
  // Index into kDurations of the unit the setting is stored in. MinutesBefore needs its own test,
  // since such a key does not end in Minutes.
  int canonical = -1;
  if (key.ends_with("MinutesBefore"))
    canonical = 1;
  else if (key.ends_with("Seconds"))
    canonical = 0;
  else if (key.ends_with("Minutes"))
    canonical = 1;
  else if (key.ends_with("Hours"))
    canonical = 2;
  else if (key.ends_with("Days"))
    canonical = 3;
  else if (key.ends_with("Years"))
    canonical = 5;
  if (canonical < 0)
    return std::nullopt;
  Presentation p{Kind::kDuration, {}};
  // Offers the stored unit and the larger ones, never a smaller one. An hours field gets scales of
  // 1, 24, 168 and 8760; a years field gets just 1.
  for (int i = canonical; i < 6; ++i) {
    // A week is no whole number of years, but it is never offered below a years field.
    int64_t scale = kDurations[i].seconds / kDurations[canonical].seconds;
    p.units.push_back({kDurations[i].label, scale, fraction_digits_of_scale(scale)});
  }
  return p;
}

// Presentation reading: a safe integer number or "-" and digits (leading zeros tolerated).
// Bounds in the schema are far below 10^18, so 64 bits hold every readable value here.
std::optional<int64_t> read_presentation_value(const Json& value) {
  // 2^53 - 1, the largest integer up to which a double holds every whole number exactly.
  constexpr int64_t kMaxSafe = 9007199254740991;
  if (value.is_number_integer()) {
    int64_t v = value.get<int64_t>();
    if (v > kMaxSafe || v < -kMaxSafe)
      return std::nullopt;
    return v;
  }
  if (value.is_number_unsigned()) {
    uint64_t v = value.get<uint64_t>();
    return v > static_cast<uint64_t>(kMaxSafe) ? std::nullopt
                                               : std::optional(static_cast<int64_t>(v));
  }
  if (!value.is_string())
    return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  std::string_view digits = text;
  bool negative = digits.starts_with('-');
  if (negative)
    digits.remove_prefix(1);
  // Eighteen digits always fit in 64 bits, so stoll cannot overflow. A lone "-" is empty by now
  // and is refused here.
  if (digits.empty() || digits.size() > 18 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int64_t v = std::stoll(std::string(digits));
  return negative ? -v : v;
}

// Decimals |v| / scale needs, or nullopt when it is no finite decimal.
std::optional<int> decimals_needed(int64_t magnitude, int64_t scale) {
  // Reduces the fraction first, then looks at what is left of the denominator. 90 / 60 reduces to
  // a denominator of 2 and needs 1 decimal; 100 / 60 reduces to 3, which never ends, so there is
  // no result.
  Factors f = twos_and_fives(scale / std::gcd(magnitude, scale));
  if (f.rest != 1)
    return std::nullopt;
  return std::max(f.twos, f.fives);
}

// Picks the largest unit that the value fills at least once and that shows it exactly in at most
// two decimals. 90 minutes become hours (1.5), while 1000 seconds stay seconds because 1000 / 60
// never ends. The result refers into p, so p must outlive it.
const DisplayUnit& select_unit(const Presentation& p, int64_t v) {
  const DisplayUnit& fallback = p.units.front();
  if (v == 0)
    return fallback;
  int64_t magnitude = v < 0 ? -v : v;
  for (auto it = p.units.rbegin(); it != p.units.rend(); ++it) {
    auto needed = decimals_needed(magnitude, it->scale);
    if (magnitude >= it->scale && needed && *needed <= std::min(it->max_fraction, 2))
      return *it;
  }
  return fallback;
}

// Built forwards rather than by inserting: GCC 12's optimiser reads the inserts as an
// overlapping copy and the release build fails with -Werror=restrict.
std::string group_thousands(const std::string& digits) {
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets one
    // before the 2 and one before the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0)
      grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// Works in whole numbers throughout, so nothing is rounded. 50 in a Minor key is less than one
// unit of 100 and stays in the fallback unit; with two decimals it is scaled to 50, split into 0
// and 50, and shown as ¥0.50.
std::optional<std::string> format_unit_value(const Presentation& p, const Json& value) {
  auto v = read_presentation_value(value);
  if (!v)
    return std::nullopt;
  const DisplayUnit& unit = select_unit(p, *v);
  int64_t magnitude = *v < 0 ? -*v : *v;
  auto needed = magnitude == 0 ? std::optional(0) : decimals_needed(magnitude, unit.scale);
  if (!needed || *needed > unit.max_fraction || *needed > 18)
    return std::nullopt;
  int minimum = p.kind == Kind::kMoney ? 2 : 0;
  int digits = std::max(*needed, minimum);
  // 128 bits are needed: a value just under 10^18 times up to 10^18 stays below 10^36, far past 64
  // bits. The division by the scale leaves no remainder, as digits is at least the number of
  // decimals needed.
  __int128 ten = 1;
  for (int i = 0; i < digits; ++i)
    ten *= 10;
  __int128 scaled = static_cast<__int128>(magnitude) * ten / unit.scale;
  auto to_text = [](__int128 n) {
    std::string s;
    // The body runs once even for 0, which must give "0" and not an empty text.
    do {
      s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
      n /= 10;
    } while (n > 0);
    return s;
  };
  std::string integer = group_thousands(to_text(scaled / ten));
  std::string fraction;
  if (digits > 0) {
    fraction = to_text(scaled % ten);
    // Puts back the zeros a number loses at its front: 105 splits into 1 and 5, and the 5 must
    // read 05 to give 1.05.
    fraction.insert(0, static_cast<size_t>(digits) - fraction.size(), '0');
    while (static_cast<int>(fraction.size()) > minimum && fraction.back() == '0')
      fraction.pop_back();
  }
  std::string number = fraction.empty() ? integer : integer + "." + fraction;
  bool negative = *v < 0;
  switch (p.kind) {
    case Kind::kMoney:
      return (negative ? "-¥" : "¥") + number;
    case Kind::kPercent:
      return (negative ? "-" : "") + number + "%";
    default:
      return (negative ? "-" : "") + number + " " + unit.label;
  }
}

// ---- rule checks ----

std::string plain(const Json& number) {
  // Bounds may be numbers or digit text; dump() would put quotes around the text.
  return number.is_string() ? number.get<std::string>() : number.dump();
}

bool is_integer_number(const Json& v) {
  return v.is_number_integer() || v.is_number_unsigned();
}

std::optional<int64_t> as_int(const Json& v) {
  if (v.is_number_integer())
    return v.get<int64_t>();
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(v.get<uint64_t>());
  return std::nullopt;
}

bool integer_within(const Json& v, const Json& min, const Json& max) {
  // A number written with a fraction is refused even if it is whole, so 5.0 is no integer here.
  auto n = as_int(v);
  return is_integer_number(v) && n && *n >= min.get<int64_t>() && *n <= max.get<int64_t>();
}

// The decimals a JSON number is written with in its shortest form ("3.955" has 3, "1e-05" 5).
int written_decimals(const Json& v) {
  if (!v.is_number_float())
    return 0;
  std::string text = v.dump();
  int exponent = 0;
  if (auto e = text.find_first_of("eE"); e != std::string::npos) {
    exponent = std::stoi(text.substr(e + 1));
    text.resize(e);
  }
  int decimals = 0;
  if (auto dot = text.find('.'); dot != std::string::npos) {
    std::string fraction = text.substr(dot + 1);
    // A whole float is dumped as "3.0"; without this it would count as having one decimal.
    while (!fraction.empty() && fraction.back() == '0')
      fraction.pop_back();
    decimals = static_cast<int>(fraction.size());
  }
  // A negative exponent adds decimals and a positive one takes them away: 1.25e-06 has 2 + 6 = 8,
  // and 1.5e+20 would have less than none, so it counts as 0.
  return std::max(0, decimals - exponent);
}

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts "0" but not "" or "007". compare_unsigned depends on this form, because it takes the
// longer text for the larger number.
bool is_canonical_unsigned(std::string_view text) {
  return is_digits(text) && (text.size() == 1 || text.front() != '0');
}

// Non-negative integer texts compared as integers.
int compare_unsigned(std::string_view a, std::string_view b) {
  // Needs texts without leading zeros. "1000" beats "999" by length alone, and at equal length the
  // order of the characters is the order of the numbers. Nothing is converted, so numbers too long
  // for 64 bits compare correctly as well.
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool is_js_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string trim_text(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_js_space(static_cast<unsigned char>(text[begin])))
    ++begin;
  while (end > begin && is_js_space(static_cast<unsigned char>(text[end - 1])))
    --end;
  return text.substr(begin, end - begin);
}

// Length in UTF-16 code units, as the console counts it.
size_t utf16_length(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes are skipped, so each character counts at its first byte. A first byte
    // from 0xF0 up starts a four-byte character, which UTF-16 writes as two units: 中 counts 1, an
    // emoji such as 😀 counts 2.
    if ((c & 0xC0) != 0x80)
      n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

bool has_repeats(const Json& list) {
  // Items are compared as JSON text, so the number 1 and the string "1" are different items.
  std::set<std::string> seen;
  for (const auto& item : list) {
    if (!seen.insert(item.dump()).second)
      return true;
  }
  return false;
}

std::string range_text(const Json& min, const Json& max) {
  return plain(min) + "-" + plain(max);
}

}  // namespace

// Both ends choose their unit separately: 30 to 1440 in a Minutes key reads "30 分钟 – 1 天". No
// upper bound gives "及以上", and equal ends give a single value. Without a result, because the key
// has no units or an end cannot be written exactly, the caller keeps its plain message.
std::optional<std::string> format_unit_range(std::string_view key, const Json& min,
                                             const Json* max) {
  auto p = presentation_for(key);
  if (!p)
    return std::nullopt;
  auto low = format_unit_value(*p, min);
  if (!low)
    return std::nullopt;
  if (max == nullptr || max->is_null())
    return *low + " 及以上";
  auto high = format_unit_value(*p, *max);
  if (!high)
    return std::nullopt;
  auto lv = read_presentation_value(min), hv = read_presentation_value(*max);
  if (lv && hv && *lv == *hv)
    return low;
  return *low + " – " + *high;
}

// Returns the message for the first problem found, or nothing if the value passes. A null pointer
// means that the key is absent, which is not the same as a JSON null. The rule must hold the
// entries its type reads, such as min and max, because operator[] on a const object does not check
// for them.
std::optional<std::string> validate_field_rule(const Json* value, const Json& rule) {
  static const Json kAbsent;  // an absent key reads as no value at all
  const Json& v = value != nullptr ? *value : kAbsent;
  bool absent = value == nullptr;
  std::string type = rule.value("type", "");
  if (type == "boolean") {
    if (!v.is_boolean())
      return "必须选择开启或关闭";
    return std::nullopt;
  }
  if (type == "integer") {
    if (!integer_within(v, rule["min"], rule["max"]))
      return "请输入 " + range_text(rule["min"], rule["max"]) + " 的整数";
    return std::nullopt;
  }
  if (type == "decimal") {
    std::string message = "请输入 " + range_text(rule["min"], rule["max"]) + "，最多 " +
                          plain(rule["precision"]) + " 位小数";
    if (!v.is_number())
      return message;
    double d = v.get<double>();
    if (!std::isfinite(d) || d < rule["min"].get<double>() || d > rule["max"].get<double>() ||
        written_decimals(v) > rule["precision"].get<int>())
      return message;
    return std::nullopt;
  }
  if (type == "money") {
    // Money has to arrive as digit text; the JSON number 200 is refused while "200" goes on to the
    // range check.
    if (!v.is_string() || !is_canonical_unsigned(v.get_ref<const std::string&>()))
      return "请输入非负整数分，不要输入小数点";
    const std::string& text = v.get_ref<const std::string&>();
    std::string min = rule["min"].get<std::string>();
    bool has_max = rule.contains("max");
    std::string message =
        "金额范围为 " + min + "-" + (has_max ? rule["max"].get<std::string>() : "不限") + " 分";
    // Readers hold money in 64 bits, so nothing larger is ever stored.
    if (compare_unsigned(text, "9223372036854775807") > 0 || compare_unsigned(text, min) < 0 ||
        (has_max && compare_unsigned(text, rule["max"].get<std::string>()) > 0))
      return message;
    return std::nullopt;
  }
  if (type == "enum") {
    if (!v.is_string())
      return "请选择允许的枚举值";
    for (const auto& allowed : rule["values"]) {
      if (allowed == v)
        return std::nullopt;
    }
    return "请选择允许的枚举值";
  }
  if (type == "string") {
    // A nullable text may be null or empty, but its key must still be there. The flag is needed
    // because an absent key reads as null too.
    if (rule.value("nullable", false) && !absent && (v.is_null() || v == "")) {
      return std::nullopt;
    }
    if (!v.is_string())
      return "请输入文本";
    // Length and pattern are judged on the trimmed text; the value itself is left as it came.
    std::string trimmed = trim_text(v.get<std::string>());
    size_t length = utf16_length(trimmed);
    if (length < rule["min"].get<size_t>() || length > rule["max"].get<size_t>())
      return "文本长度必须为 " + range_text(rule["min"], rule["max"]) + " 个字符";
    if (rule.contains("pattern")) {
      bool matched = false;
      try {
        // regex_search is content with a match anywhere, so a pattern meant for the whole text has
        // to carry its own ^ and $. A pattern that std::regex cannot compile throws, which is
        // taken as no match.
        matched = std::regex_search(
            trimmed,
            std::regex(rule["pattern"]["source"].get<std::string>(), std::regex::ECMAScript));
      } catch (const std::exception&) {
        matched = false;
      }
      if (!matched)
        return "文本格式不符合后端规则";
    }
    return std::nullopt;
  }
  if (type == "integer-array") {
    if (!v.is_array() || v.size() < rule["minItems"].get<size_t>() ||
        v.size() > rule["maxItems"].get<size_t>())
      return "必须配置 " + range_text(rule["minItems"], rule["maxItems"]) + " 项";
    for (const auto& item : v) {
      if (!integer_within(item, rule["itemMin"], rule["itemMax"]))
        return "每项必须是 " + range_text(rule["itemMin"], rule["itemMax"]) + " 的整数";
    }
    if (rule.value("unique", false) && has_repeats(v))
      return "不能包含重复值";
    return std::nullopt;
  }
  if (type == "string-array") {
    std::string message = "最多配置 " + plain(rule["max"]) + " 个非空文本项";
    // There is no lower bound for this type, so an empty list passes.
    if (!v.is_array() || v.size() > rule["max"].get<size_t>())
      return message;
    for (const auto& item : v) {
      if (!item.is_string() || trim_text(item.get<std::string>()).empty())
        return message;
    }
    if (has_repeats(v))
      return "不能包含重复值";
    if (rule.contains("values")) {
      for (const auto& item : v) {
        if (std::find(rule["values"].begin(), rule["values"].end(), item) == rule["values"].end())
          return "包含后端不允许的选项";
      }
    }
    return std::nullopt;
  }
  if (type == "object-array") {
    if (!v.is_array() || v.size() < rule["minItems"].get<size_t>() ||
        v.size() > rule["maxItems"].get<size_t>())
      return "必须配置 " + range_text(rule["minItems"], rule["maxItems"]) + " 行";
    std::string unique_by = rule.value("uniqueBy", "");
    // Repeats are looked for before the cells are checked, so they are reported first. Rows that
    // are no objects or lack the field are passed over here and left to the loop below.
    if (!unique_by.empty()) {
      std::set<std::string> seen;
      for (const auto& row : v) {
        if (row.is_object() && row.contains(unique_by) &&
            !seen.insert(row[unique_by].dump()).second)
          return unique_by + " 不能重复";
      }
    }
    size_t n = 0;
    for (const auto& row : v) {
      // Rows count from 1 in the messages, as a reader would count them.
      ++n;
      if (!row.is_object())
        return "第 " + std::to_string(n) + " 行格式不正确";
      for (const auto& [field, field_rule] : rule["fields"].items()) {
        // A missing cell is passed on as a null pointer, so the nested check can tell it from a
        // null. Its message is put behind the row and field, as in "第 2 行 minPoints：".
        const Json* cell = row.contains(field) ? &row[field] : nullptr;
        if (auto message = validate_field_rule(cell, field_rule))
          return "第 " + std::to_string(n) + " 行 " + field + "：" + *message;
      }
    }
    return std::nullopt;
  }
  // A rule of unknown type refuses any value instead of letting it through.
  return "字段规则无效";
}

std::optional<std::string> validate_field_value(std::string_view key, const Json* value,
                                                const Json& rule) {
  // The verdict is settled here. What follows changes the wording alone, and only for keys that
  // have display units.
  auto message = validate_field_rule(value, rule);
  if (!message || !presentation_for(key))
    return message;
  std::string type = rule.value("type", "");
  if (type == "integer" || type == "money") {
    const Json* max = rule.contains("max") ? &rule["max"] : nullptr;
    if (auto range = format_unit_range(key, rule["min"], max))
      return "请输入允许范围内的值：" + *range;
    return message;
  }
  // Reworded only if the number of items is right; otherwise the message about the number of items
  // must stay. The wording mentions repeats as well, because a repeated item can be what failed.
  if (type == "integer-array" && value != nullptr && value->is_array() &&
      value->size() >= rule["minItems"].get<size_t>() &&
      value->size() <= rule["maxItems"].get<size_t>()) {
    if (auto range = format_unit_range(key, rule["itemMin"], &rule["itemMax"]))
      return "每项都必须在允许范围内：" + *range +
             (rule.value("unique", false) ? "，且不能重复" : "");
  }
  return message;
}

namespace {

// Gives nothing for a missing or non-numeric setting, so the comparisons between fields skip it.
std::optional<double> finite_number(const Json& settings, const char* key) {
  if (!settings.contains(key) || !settings[key].is_number())
    return std::nullopt;
  double d = settings[key].get<double>();
  return std::isfinite(d) ? std::optional(d) : std::nullopt;
}

bool is_on(const Json& settings, const char* key) {
  // Only a JSON true counts as on; a missing key, a null or the text "true" does not.
  return settings.contains(key) && settings[key] == true;
}

}  // namespace

FieldMessages validate_domain(const DomainSchema& domain, const Json& settings) {
  FieldMessages messages;
  // Replaces the message of a key that already has one, so a comparison between fields overrides
  // the field's own message and the key is not listed twice.
  auto set = [&](const std::string& key, std::string message) {
    for (auto& [k, m] : messages) {
      if (k == key) {
        m = std::move(message);
        return;
      }
    }
    messages.emplace_back(key, std::move(message));
  };
  for (const auto& field : domain.fields) {
    const Json* value =
        settings.is_object() && settings.contains(field.key) ? &settings[field.key] : nullptr;
    if (auto message = validate_field_value(field.key, value, field.rule))
      messages.emplace_back(field.key, std::move(*message));
  }
  // Settings that are no object have had their fields judged as absent by now. The checks below
  // call value(), which throws on anything but an object.
  if (!settings.is_object())
    return messages;
  const std::string& code = domain.code;
  // factor converts the timeout into the unit of the reminder. A timeout of 2 hours with factor 60
  // is 120 minutes: a reminder at 120 is refused, one at 119 passes.
  auto reminder_before = [&](const char* reminder, const char* timeout, double factor) {
    auto r = finite_number(settings, reminder);
    auto t = finite_number(settings, timeout);
    if (r && t && *r >= *t * factor)
      set(reminder, "提醒时间必须早于对应超时时间");
  };
  if (code == "SECURITY_ACCOUNT") {
    if (is_on(settings, "ownerSelfRegistrationEnabled") &&
        !is_on(settings, "ownerAccountPasswordRegistrationEnabled") &&
        !is_on(settings, "ownerPhoneRegistrationEnabled"))
      set("ownerSelfRegistrationEnabled", "开启自助注册时，账号密码或手机号注册必须至少启用一种");
  } else if (code == "PAYMENT_SETTLEMENT") {
    // value() returns a copy here, and binding it to a const reference keeps it alive to the end
    // of the block.
    const Json& automatic = settings.value("withdrawalAutoApprovalThresholdMinor", Json());
    const Json& dual = settings.value("dualApprovalThresholdMinor", Json());
    // Both texts must be in canonical form before they can be compared; if not, the pair is
    // skipped. Equal thresholds are refused too, and both keys get a message so that either field
    // points to the conflict.
    if (automatic.is_string() && dual.is_string() &&
        is_canonical_unsigned(automatic.get_ref<const std::string&>()) &&
        is_canonical_unsigned(dual.get_ref<const std::string&>()) &&
        compare_unsigned(automatic.get_ref<const std::string&>(),
                         dual.get_ref<const std::string&>()) >= 0) {
      set("withdrawalAutoApprovalThresholdMinor", "自动审批阈值必须低于双人复核阈值");
      set("dualApprovalThresholdMinor", "双人复核阈值必须高于自动审批阈值");
    }
    const Json& operations = settings.value("dualApprovalOperations", Json());
    // A missing or non-array setting starts as incomplete, and the && then keeps std::find away
    // from it. Further entries beyond the four do no harm.
    bool complete = operations.is_array();
    for (const char* needed : {"WITHDRAWAL", "REFUND", "ADJUSTMENT", "FUND_TRANSFER"}) {
      complete = complete &&
                 std::find(operations.begin(), operations.end(), Json(needed)) != operations.end();
    }
    if (!complete)
      set("dualApprovalOperations", "提现、退款、调账和资金划转必须全部纳入双人复核");
  } else if (code == "ORDER_FULFILLMENT") {
    const Json& reminders = settings.value("ownerAcceptanceReminderMinutesBefore", Json());
    auto timeout = finite_number(settings, "ownerAcceptanceTimeoutHours");
    if (reminders.is_array() && timeout) {
      for (const auto& item : reminders) {
        // The timeout is in hours and the reminders in minutes: with 48 hours, a reminder at 2880
        // is already too late. One message covers the list, so the first hit ends the loop.
        if (item.is_number() && item.get<double>() >= *timeout * 60) {
          set("ownerAcceptanceReminderMinutesBefore", "所有提醒节点都必须早于老板验收超时");
          break;
        }
      }
    }
    reminder_before("pendingPaymentReminderMinutesBefore", "pendingPaymentTimeoutMinutes", 1);
    reminder_before("serviceProviderChangeReminderMinutesBefore",
                    "serviceProviderChangeRequestHours", 60);
    reminder_before("quoteReminderMinutesBefore", "quoteExpiryMinutes", 1);
    reminder_before("platformReviewReminderMinutesBefore", "platformReviewTimeoutMinutes", 1);
    const Json& overdue = settings.value("progressOverdueReminderMinutes", Json());
    if (overdue.is_array()) {
      // Compares neighbours, so a list of one item or none passes. In 30, 60, 60 the last pair
      // fails, because equal values do not count as rising.
      for (size_t i = 1; i < overdue.size(); ++i) {
        // An item that is no number cannot be in order.
        if (!overdue[i - 1].is_number() || !overdue[i].is_number() ||
            overdue[i].get<double>() <= overdue[i - 1].get<double>()) {
          set("progressOverdueReminderMinutes", "提醒节点必须严格递增");
          break;
        }
      }
    }
  } else if (code == "SERVICE_PROVIDER_REVIEW") {
    if (is_on(settings, "growthAutoLevelEnabled") &&
        is_on(settings, "serviceProviderLevelManualOnly"))
      set("growthAutoLevelEnabled", "自动升降级与仅人工维护等级不能同时启用");
    const Json& rows = settings.value("levelThresholds", Json());
    if (rows.is_array()) {
      static const char* const kLevels[] = {"BRONZE", "SILVER", "GOLD", "PLATINUM", "DIAMOND"};
      // The limit also protects the index into kLevels. Fewer rows are accepted as long as they
      // follow the order from BRONZE upwards without a gap.
      bool ordered = rows.size() <= 5;
      std::optional<int64_t> previous;
      for (size_t i = 0; ordered && i < rows.size(); ++i) {
        const Json& row = rows[i];
        // A minPoints that is no integer (an emptied input) is out of order.
        ordered = row.is_object() && row.value("level", Json()) == kLevels[i] &&
                  row.contains("minPoints") && is_integer_number(row["minPoints"]);
        if (!ordered)
          break;
        int64_t points = as_int(row["minPoints"]).value_or(-1);
        // The first row must start at exactly 0, and previous is read only from the second row on,
        // when it has been set. Points of 0, 100, 100 fail at the third row.
        ordered = i == 0 ? points == 0 : points > *previous;
        previous = points;
      }
      if (!ordered)
        set("levelThresholds", "等级必须按青铜、白银、黄金、铂金、钻石排列，从 0 分开始且严格递增");
    }
  } else if (code == "FILE_NOTIFICATION") {
    auto minimum = finite_number(settings, "completionMinimumImages");
    auto most = finite_number(settings, "maxImagesPerRecord");
    // Equal numbers are allowed here, unlike in the reminder checks.
    if (minimum && most && *minimum > *most)
      set("completionMinimumImages", "完工最低图片数不能超过单条记录最大图片数");
  } else if (code == "OPERATIONS_GOVERNANCE") {
    auto payment = finite_number(settings, "paymentOutboxMaximumAttempts");
    auto normal = finite_number(settings, "outboxMaximumAttempts");
    // Equal attempts pass; the message goes to the payment key alone.
    if (payment && normal && *payment < *normal)
      set("paymentOutboxMaximumAttempts", "支付 Outbox 最大尝试次数不能少于普通 Outbox");
  }
  return messages;
}

}  // namespace quvo::server::configuration
