// Package and order-form field rules without HTTP or SQL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quvo::server::catalogue {

inline constexpr size_t kMaxSelectOptions = 50;
inline constexpr size_t kMaxValidationRulesBytes = 4096;

// An upper-case letter, then 1 to 49 of [A-Z0-9_-].
bool is_package_code(std::string_view code);
// A letter, then up to 63 letters, digits or "_".
bool is_field_key(std::string_view key);

// What one provider on the default plan earns from a package: the cost share comes off first,
// then the provider's rate applies, each step rounded down in integers.
int64_t default_settlement_minor(int64_t price_minor, int64_t cost_rate_bps,
                                 int64_t provider_rate_bps);

struct FieldOption {
  std::string value;
  std::string label;
};
// The options a field type may carry: SINGLE_SELECT 1 to 50 with distinct values, every other
// type none. The error is the Chinese message for `options`.
std::optional<std::string> options_problem(std::string_view field_type,
                                           const std::vector<FieldOption>& options);

struct FieldPosition {
  std::string field_id;
  int64_t sort_order = 0;
};
// A reorder must name each of the package's fields exactly once.
std::optional<std::string> reorder_problem(const std::vector<std::string>& stored_ids,
                                           const std::vector<FieldPosition>& items);

}  // namespace quvo::server::catalogue
