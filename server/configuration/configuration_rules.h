// Checks of configuration values against their field rules and the domains' cross-field
// rules. The messages are the console's own, so an operator sees the same sentence whichever
// side refused the value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configuration/configuration_schema.h"

namespace quvo::server::configuration {

// Field key and message, in schema order.
using FieldMessages = std::vector<std::pair<std::string, std::string>>;

// The first failing message of `value` (nullptr: the key is absent) against `rule`.
std::optional<std::string> validate_field_rule(const Json* value, const Json& rule);
// The same, with range messages written in the field's display units.
std::optional<std::string> validate_field_value(std::string_view key, const Json* value,
                                                const Json& rule);
// Every field of the domain, then its cross-field rules, which replace a field's message.
FieldMessages validate_domain(const DomainSchema& domain, const Json& settings);

// The range of a field with a unit suffix as the editor writes it ("¥1.00 – ¥9,999,999,999.99",
// "5 分钟 – 1 小时"); nullopt for keys without a unit or unreadable bounds.
std::optional<std::string> format_unit_range(std::string_view key, const Json& min,
                                             const Json* max);

}  // namespace quvo::server::configuration
