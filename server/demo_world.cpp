/*
 * Turns draws from the world's random source into names, phone numbers, ids and dates; each draw
 * moves the sequence on, so the order of calls decides the data.
 */
#include "demo_world.h"

#include <array>
#include <cstdio>

namespace quvo::server {

std::string DemoWorld::person_name() {
  static constexpr std::array<std::string_view, 16> kFamily = {"林", "陈", "王", "李", "张", "刘",
                                                               "杨", "赵", "黄", "周", "吴", "徐",
                                                               "孙", "胡", "朱", "高"};
  static constexpr std::array<std::string_view, 16> kGiven = {
      "晓雨", "思远", "子轩", "雨桐", "浩然", "梓涵", "一诺", "欣怡",
      "俊杰", "佳琪", "宇航", "诗涵", "博文", "可馨", "天佑", "若曦"};
  return std::string(random.pick(kFamily)) + std::string(random.pick(kGiven));
}

std::string DemoWorld::phone() {
  static constexpr std::array<std::string_view, 6> kPrefixes = {"138", "139", "150",
                                                                "186", "177", "199"};
  std::string number(random.pick(kPrefixes));
  for (int i = 0; i < 8; ++i)
    number += static_cast<char>('0' + random.below(10));
  return number;
}

std::string DemoWorld::document_id() {
  uint64_t high = random.next(), low = random.next();
  // The version digit opens the third group: a group of 1234 becomes 4234.
  high = (high & ~0xF000ULL) | 0x4000ULL;
  // The top two bits become 10, so the fourth group starts with 8, 9, a or b.
  low = (low & ~(0xC0ULL << 56)) | (0x80ULL << 56);
  char out[40];
  std::snprintf(out, sizeof out, "%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(high >> 32),
                static_cast<unsigned long long>((high >> 16) & 0xFFFF),
                static_cast<unsigned long long>(high & 0xFFFF),
                static_cast<unsigned long long>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return out;
}

std::string numbered(std::string_view prefix, int64_t number) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(number));
  std::string out(prefix);
  out += digits;
  return out;
}

// The result is taken before the reset, which follows a failed run too, so the statement is ready
// again either way. A failed prepare comes back as the step's error.
DemoStep run_and_reset(std::expected<Statement, std::string>& stmt) {
  if (!stmt)
    return std::unexpected(stmt.error());
  auto r = stmt->run();
  stmt->reset();
  return r;
}

// Goes back 0 to max_days * 1440 - 1 minutes, so at most 1,439 for one day. max_days must be above
// zero, since below divides by the product.
int64_t DemoWorld::days_ago(int max_days) {
  return kBaseMs - static_cast<int64_t>(random.below(max_days * 24 * 60)) * 60'000;
}

}  // namespace quvo::server
