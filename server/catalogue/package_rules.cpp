/*
 * Pure checks and arithmetic for packages and their order-form fields; nothing is kept between
 * calls, so any order of calls works. The text checks scan bytes and give yes or no. The two
 * problem functions stop at the first fault and return its message, or nullopt when the input is
 * acceptable.
 */
#include "catalogue/package_rules.h"

#include <set>

namespace quvo::server::catalogue {
namespace {

// Plain ASCII ranges do not depend on the locale and are defined for negative chars, such as the
// bytes of UTF-8 Chinese text.
bool upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool is_package_code(std::string_view code) {
  if (code.size() < 2 || code.size() > 50 || !upper(code[0]))
    return false;
  for (char c : code.substr(1)) {
    if (!upper(c) && !digit(c) && c != '_' && c != '-')
      return false;
  }
  return true;
}

bool is_field_key(std::string_view key) {
  if (key.empty() || key.size() > 64 || !(upper(key[0]) || lower(key[0])))
    return false;
  for (char c : key) {
    if (!upper(c) && !lower(c) && !digit(c) && c != '_')
      return false;
  }
  return true;
}

int64_t default_settlement_minor(int64_t price_minor, int64_t cost_rate_bps,
                                 int64_t provider_rate_bps) {
  // 128 bits: a price near the int64 limit times 10,000 must not wrap.
  using Wide = __int128;
  Wide cost = Wide(price_minor) * cost_rate_bps / 10'000;
  Wide retained = Wide(price_minor) - cost;
  // With a price of zero or more and both rates within 0 to 10,000, the result lies between 0 and
  // the price, so the cast loses nothing.
  return static_cast<int64_t>(retained * provider_rate_bps / 10'000);
}

std::optional<std::string> options_problem(std::string_view field_type,
                                           const std::vector<FieldOption>& options) {
  if (field_type != "SINGLE_SELECT") {
    if (!options.empty())
      return "只有单选字段可以配置选项";
    return std::nullopt;
  }
  if (options.empty())
    return "单选字段至少需要一个选项";
  if (options.size() > kMaxSelectOptions)
    return "单选字段最多 50 个选项";
  std::set<std::string_view> seen;
  for (const auto& option : options) {
    if (!seen.insert(option.value).second)
      return "单选项 value 不能重复";
  }
  return std::nullopt;
}

std::optional<std::string> reorder_problem(const std::vector<std::string>& stored_ids,
                                           const std::vector<FieldPosition>& items) {
  std::set<std::string_view> stored(stored_ids.begin(), stored_ids.end());
  std::set<std::string_view> named;
  for (const auto& item : items) {
    if (!stored.contains(item.field_id))
      return "字段 " + item.field_id + " 不属于该套餐";
    if (!named.insert(item.field_id).second)
      return "字段 " + item.field_id + " 重复出现";
  }
  // Each named id is stored and distinct by now, so equal sizes mean equal sets: c and a against
  // a, b, c gives 2 against 3.
  if (named.size() != stored.size())
    return "排序必须包含该套餐的全部字段";
  return std::nullopt;
}

}  // namespace quvo::server::catalogue
