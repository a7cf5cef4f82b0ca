/*
 * Inserts eighteen demo packages with their game, service type and attribute bindings and their
 * order-form fields. Most values come from arithmetic on the package index, so statuses, empty
 * texts, durations and binding counts vary across the set, and the price also draws on the world's
 * random source. Each package row goes in first, because the bindings and fields need its row id.
 * Games and service types are picked by their place in the sorted tables, so those tables must be
 * filled before this runs. The first failed step ends the run and is returned.
 */
#include <array>

#include "catalogue/catalogue_records.h"

namespace quvo::server::catalogue {
namespace {

constexpr int kPackages = 18;
// The last service type is the disabled one; one package keeps it bound.
constexpr int64_t kDisabledTypeIndex = 13;

struct DemoField {
  const char* key;
  const char* label;
  const char* type;
  bool required;
  const char* options;
};
// Packages take the first entries of this list, so the order matters: index 2 gets the account and
// password fields, while the select and image fields appear only on packages that get all four.
constexpr std::array<DemoField, 4> kFields = {{
    {"gameAccount", "游戏账号", "TEXT", true, "[]"},
    {"gamePassword", "游戏密码", "PASSWORD", true, "[]"},
    {"serverRegion", "所在大区", "SINGLE_SELECT", true,
     R"([{"value":"qq","label":"QQ 区"},{"value":"wx","label":"微信区"}])"},
    {"rankScreenshot", "当前段位截图", "IMAGE", false, "[]"},
}};

// An offset past the end of the source table selects no row, so the insert adds nothing and still
// succeeds.
DemoStep bind(Database& db, const char* sql, int64_t package_id, int64_t offset, int64_t position) {
  auto insert = db.prepare(sql);
  if (!insert)
    return std::unexpected(insert.error());
  return insert->bind(1, package_id).bind(2, offset).bind(3, position).run();
}

// The offset counts in sort_order, id order. kBindAttribute finds its game the same way, so one
// offset means the same game in both.
constexpr const char* kBindGame =
    "INSERT OR IGNORE INTO package_games(package_id, game_id, position) SELECT ?1, id, ?3 FROM "
    "games ORDER BY sort_order, id LIMIT 1 OFFSET ?2";
constexpr const char* kBindType =
    "INSERT OR IGNORE INTO package_service_types(package_id, service_type_id, position) SELECT "
    "?1, id, ?3 FROM service_types ORDER BY sort_order, id LIMIT 1 OFFSET ?2";
// The first root node of the bound game's tree, when it has one.
constexpr const char* kBindAttribute =
    "INSERT OR IGNORE INTO package_attributes(package_id, node_id, position) SELECT ?1, n.id, ?3 "
    "FROM attribute_nodes n WHERE n.parent_id IS NULL AND n.game_id = (SELECT id FROM games "
    "ORDER BY sort_order, id LIMIT 1 OFFSET ?2) ORDER BY n.position LIMIT 1";

}  // namespace

DemoStep seed_demo_packages(Database& db, DemoWorld& world, std::span<const std::string> covers) {
  auto insert = db.prepare(
      "INSERT INTO packages(document_id, code, name, summary, status, base_price_minor, "
      "estimated_duration_minutes, cost_deduction_rate_bps, allow_designated_provider, "
      "service_content, delivery_standard, restriction_note, owner_preparation, sort_order, "
      "created_at, updated_at, cover_file_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
      "?11, ?12, ?13, ?14, ?15, ?15, ?16)");
  for (int i = 0; i < kPackages; ++i) {
    if (!insert)
      return std::unexpected(insert.error());
    // Indexes 4, 9 and 14 are global and get no bindings at all.
    bool global = i % 5 == 4;
    int64_t game = i % 8;
    std::string name =
        global ? "全域独立套餐 " + std::to_string(i + 1) : "精选服务套餐 " + std::to_string(i + 1);
    // The statement is reused for all packages, so every parameter is bound on each pass, nulls
    // included, and no value carries over from the package before.
    insert->bind(1, world.document_id()).bind(2, numbered("PK", 1000 + i)).bind(3, name);
    insert->bind(4, i % 3 == 2 ? std::optional<std::string>()
                               : std::optional<std::string>("专业打手一对一服务，按时交付。"));
    insert->bind(5, i % 7 == 6 ? "DISABLED" : "ENABLED");
    // Some prices with cents, so the yuan conversion shows both decimals.
    int64_t price = (30 + world.random.below(500)) * 100 + (i % 4 == 1 ? 50 : 0);
    insert->bind(6, std::to_string(price));
    insert->bind(7, int64_t{30} * (1 + i % 6)).bind(8, int64_t{i % 4 == 3 ? 1205 : 500 * (i % 5)});
    insert->bind(9, int64_t{i % 3 != 1}).bind(10, "按约定内容完成服务，全程可查看进度。");
    insert->bind(11, "达成约定目标并提交结算截图。");
    insert->bind(12, i % 2 == 0 ? std::optional<std::string>("禁止使用外挂与违规脚本")
                                : std::optional<std::string>());
    insert->bind(13, i % 2 == 1 ? std::optional<std::string>("请提前准备好账号并关闭二次验证")
                                : std::optional<std::string>());
    insert->bind(14, int64_t{i}).bind(15, world.days_ago(300));
    // Two in three have a cover; the rest show the plain gradient.
    if (!covers.empty() && i % 3 != 1)
      insert->bind(16, covers[static_cast<size_t>(i) % covers.size()]);
    else
      insert->bind(16, nullptr);
    if (auto r = run_and_reset(insert); !r)
      return r;
    // Read before the bindings are written, since their inserts can change the last row id.
    int64_t id = db.last_insert_id();
    if (!global) {
      if (auto r = bind(db, kBindGame, id, game, 0); !r)
        return r;
      if (auto r = bind(db, kBindType, id, i % 12, 0); !r)
        return r;
      // Every third bound package reaches over two games, two types and an attribute.
      if (i % 3 == 0) {
        // Index 15 has game 7 and type 3, and gets game (7 + 3) % 8 = 2 and type 20 % 12 = 8 as
        // its second ones.
        if (auto r = bind(db, kBindGame, id, (game + 3) % 8, 1); !r)
          return r;
        if (auto r = bind(db, kBindType, id, (i + 5) % 12, 1); !r)
          return r;
        if (auto r = bind(db, kBindAttribute, id, game, 0); !r)
          return r;
      }
      // Index 16 is neither global nor a multiple of three, so position 1 of its service types is
      // still free.
      if (i == 16) {
        if (auto r = bind(db, kBindType, id, kDisabledTypeIndex, 1); !r)
          return r;
      }
    }
    // Fields on most packages, all four types on every fourth one.
    size_t field_count = i % 4 == 0 ? kFields.size() : static_cast<size_t>(i % 3);
    // Index 8 gets four fields, index 5 gets two and index 3 gets none.
    for (size_t f = 0; f < field_count; ++f) {
      const auto& field = kFields[f];
      auto add = db.prepare(
          "INSERT INTO package_fields(document_id, package_id, field_key, label, field_type, "
          "required, sensitive, placeholder, options, sort_order, status, created_at, "
          "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'ENABLED', ?11, ?11)");
      if (!add)
        return std::unexpected(add.error());
      add->bind(1, world.document_id()).bind(2, id).bind(3, field.key).bind(4, field.label);
      add->bind(5, field.type).bind(6, int64_t{field.required});
      // Follows the rule read_field_input enforces: a password field must be marked sensitive.
      add->bind(7, int64_t{std::string_view(field.type) == "PASSWORD"});
      add->bind(8, std::string("请填写") + field.label).bind(9, field.options);
      add->bind(10, static_cast<int64_t>(f)).bind(11, world.days_ago(200));
      if (auto r = add->run(); !r)
        return r;
    }
  }
  return {};
}

}  // namespace quvo::server::catalogue
