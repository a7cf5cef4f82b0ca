/*
 * Parses the compiled-in JSON table on first use and serves it from one list for the rest of the
 * process. find_domain and DomainSchema::field scan with exact, case-sensitive comparison and
 * return pointers into that list, or nullptr on a miss. The table's order carries through to the
 * domains, their fields and the keys of the default settings.
 */
#include "configuration/configuration_schema.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

extern const char kConfigurationSchemaJson[];

namespace quvo::server::configuration {

const FieldSchema* DomainSchema::field(std::string_view key) const {
  for (const auto& f : fields) {
    if (f.key == key)
      return &f;
  }
  return nullptr;
}

Json DomainSchema::default_settings() const {
  Json settings = Json::object();
  for (const auto& f : fields)
    settings[f.key] = f.default_value;
  return settings;
}

const std::vector<DomainSchema>& domain_schemas() {
  // A function-local static is initialised once even when threads race here, and the const vector
  // does not change afterwards, so pointers from find_domain stay valid.
  static const std::vector<DomainSchema> schemas = [] {
    // The table is compiled in and checked by its tests; a broken one is a build fault.
    auto doc = Json::parse(kConfigurationSchemaJson, nullptr, false);
    if (doc.is_discarded() || !doc.contains("domains")) {
      std::fprintf(stderr, "quvo-admin-server: the configuration schema is not valid JSON\n");
      std::abort();
    }
    std::vector<DomainSchema> out;
    for (const auto& d : doc["domains"]) {
      DomainSchema schema{d.value("code", ""),
                          d.value("name", ""),
                          d.value("description", ""),
                          d.value("schemaVersion", int64_t{1}),
                          {}};
      for (const auto& f : d["fields"]) {
        schema.fields.push_back({f.value("key", ""), f.value("label", ""), f.value("effect", ""),
                                 f["rule"], f["defaultValue"]});
      }
      out.push_back(std::move(schema));
    }
    return out;
  }();
  return schemas;
}

const DomainSchema* find_domain(std::string_view code) {
  for (const auto& d : domain_schemas()) {
    if (d.code == code)
      return &d;
  }
  return nullptr;
}

std::string permission_code(std::string_view domain_code, std::string_view action) {
  std::string code = "configuration.";
  // FILE_NOTIFICATION with the action view gives configuration.file-notification.view. The cast
  // keeps tolower defined for negative char values.
  for (char c : domain_code)
    code += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return code + "." + std::string(action);
}

}  // namespace quvo::server::configuration
