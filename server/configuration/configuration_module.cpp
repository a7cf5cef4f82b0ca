/*
 * Prepares the database for the configuration centre and hands the module to the server through
 * kModule. create_schema runs the dictionary and store set-up first, then the encryption policies
 * and a one-time repair of dictionary items, and stops at the first error. The repair walks the
 * field rules of the domain schemas to learn which dictionaries they name, then aligns those with
 * the seeded catalogue.
 */
#include <set>

#include "configuration/configuration.h"
#include "configuration/configuration_schema.h"
#include "configuration/configuration_store.h"
#include "configuration/dictionary_cache.h"
#include "dictionary_catalog.h"

namespace quvo::server::configuration {
namespace {

// The calls of the configuration centre ask for encryption; an operator may relax them later.
std::expected<void, std::string> add_encryption_policies(Database& db) {
  // INSERT OR IGNORE leaves an existing row alone, so running this again does not undo what an
  // operator has changed.
  for (const char* op :
       {"configuration_admin_get_domains", "configuration_admin_get_domain",
        "configuration_admin_patch_domain", "configuration_admin_get_history",
        "configuration_admin_get_domain_history", "configuration_admin_get_readiness"}) {
    auto insert = db.prepare(
        "INSERT OR IGNORE INTO api_encryption_policies(operation_id, mode, encryption_required) "
        "VALUES(?1, 'OPTIONAL', 1)");
    if (!insert)
      return std::unexpected(insert.error());
    if (auto r = insert->bind(1, op).run(); !r)
      return r;
  }
  return {};
}

// Calls itself for the rules under "fields", so a dictionary named by a column of a table-like
// setting is found too. The set drops codes that several rules share.
void collect_dictionaries(const Json& rule, std::set<std::string>& codes) {
  if (rule.contains("dictionaryCode"))
    codes.insert(rule["dictionaryCode"].get<std::string>());
  if (rule.contains("fields")) {
    for (const auto& [key, field_rule] : rule["fields"].items())
      collect_dictionaries(field_rule, codes);
  }
}

// Data folders seeded before the dictionaries held every value the field rules allow (and
// held effect-class words as values) get the seeded items of those dictionaries, once.
std::expected<void, std::string> repair_rule_dictionaries(Database& db) {
  // The row with this key says the repair is done. It is written in the same transaction as the
  // repair, so a failure halfway leaves no mark and the next start tries again from the beginning.
  static constexpr const char* kMark = "configuration_rule_dictionaries";
  auto done = db.prepare("SELECT 1 FROM meta WHERE key = ?1");
  if (!done)
    return std::unexpected(done.error());
  if (done->bind(1, kMark).step())
    return {};
  // Starts with a code that is repaired whether or not a field rule names it.
  std::set<std::string> codes{"CONFIGURATION_DEPENDENCY_STATUS"};
  for (const auto& domain : domain_schemas()) {
    for (const auto& field : domain.fields)
      collect_dictionaries(field.rule, codes);
  }
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(tx.error());
  for (const auto& seed : dictionary_catalog()) {
    if (!codes.contains(seed.code))
      continue;
    // The seeded values joined by line feeds, for the instr test below. Both sides are wrapped in
    // line feeds so that whole values are compared: with "LOW\nHIGH" kept, the item HIGH stays,
    // while HI is not found and goes.
    std::string kept;
    for (const auto& item : seed.items)
      kept += (kept.empty() ? "" : "\n") + item.value;
    // Values not in the seed go; seeded ones are added where missing, in seed order.
    auto drop = db.prepare(
        "DELETE FROM dictionary_items WHERE code = ?1 AND instr(char(10) || ?2 || char(10), "
        "char(10) || value || char(10)) = 0");
    if (!drop)
      return std::unexpected(drop.error());
    if (auto r = drop->bind(1, seed.code).bind(2, kept).run(); !r)
      return r;
    int order = 0;
    for (const auto& item : seed.items) {
      // The EXISTS test skips dictionaries that have no row of their own. On a conflict just the
      // sort order is taken from the seed, so an existing item keeps its label, description,
      // colour and selectable flag.
      auto add = db.prepare(
          "INSERT INTO dictionary_items(code, value, label, description, color, selectable, "
          "sort_order) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 WHERE EXISTS (SELECT 1 FROM "
          "dictionaries WHERE code = ?1) ON CONFLICT(code, value) DO UPDATE SET sort_order = ?7");
      if (!add)
        return std::unexpected(add.error());
      add->bind(1, seed.code).bind(2, item.value).bind(3, item.label);
      // Empty seed text is passed as no value, not as an empty string; the colour is treated
      // alike.
      add->bind(4, item.description.empty() ? std::optional<std::string>() : item.description);
      add->bind(5, item.color.empty() ? std::optional<std::string>() : item.color);
      // Items are numbered from 0 in seed order.
      if (auto r = add->bind(6, item.selectable ? 1 : 0).bind(7, order++).run(); !r)
        return r;
    }
  }
  auto mark = db.prepare("INSERT INTO meta(key, value) VALUES(?1, '1')");
  if (!mark)
    return std::unexpected(mark.error());
  if (auto r = mark->bind(1, kMark).run(); !r)
    return r;
  return tx.commit();
}

}  // namespace

// Can run again on a database that is already set up as far as the last two steps go: the policies
// ignore existing rows and the repair looks for its mark.
std::expected<void, std::string> create_schema(Database& db) {
  if (auto r = create_dictionary_version(db); !r)
    return r;
  if (auto r = create_store_schema(db); !r)
    return r;
  if (auto r = bring_domains_up_to_date(db); !r)
    return r;
  if (auto r = add_encryption_policies(db); !r)
    return r;
  return repair_rule_dictionaries(db);
}

namespace {

void register_routes(RouteRegistry& routes, ModuleServices& services) {
  add_dictionary_batch_route(routes);
  register_configuration_routes(routes, services);
}

}  // namespace

const DomainModule kModule{.name = "configuration",
                           .create_schema = create_schema,
                           .register_routes = register_routes,
                           .seed_demo = seed_demo};

}  // namespace quvo::server::configuration
