// The configuration domains and their fields, compiled in from api/configuration-schema.json so
// the server and the console check settings against one table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quvo::server::configuration {

// Key order matters: settings and row objects are compared and stored as JSON text.
using Json = nlohmann::ordered_json;

struct FieldSchema {
  std::string key;
  std::string label;
  std::string effect;  // RUNTIME, FIXED, CONFIG_ONLY, READINESS_ONLY, CONTROL_ONLY
  Json rule;
  Json default_value;
  bool fixed() const { return effect == "FIXED"; }
};

struct DomainSchema {
  std::string code;
  std::string name;
  std::string description;
  int64_t schema_version = 1;
  std::vector<FieldSchema> fields;
  const FieldSchema* field(std::string_view key) const;
  Json default_settings() const;
};

// In the table's order.
const std::vector<DomainSchema>& domain_schemas();
const DomainSchema* find_domain(std::string_view code);

// "configuration." + the code in lower case with "_" as "-" + "." + action.
std::string permission_code(std::string_view domain_code, std::string_view action);

}  // namespace quvo::server::configuration
