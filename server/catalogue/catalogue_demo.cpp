#include <array>

#include "catalogue/catalogue.h"

namespace quvo::server::catalogue {
namespace {

constexpr std::array<const char*, 36> kGameNames = {
    "王者荣耀",     "英雄联盟", "和平精英",     "永劫无间",   "原神",     "无畏契约",
    "金铲铲之战",   "穿越火线", "绝地求生",     "反恐精英2",  "刀塔2",    "守望先锋",
    "炉石传说",     "魔兽世界", "崩坏星穹铁道", "第五人格",   "蛋仔派对", "火影忍者",
    "使命召唤手游", "QQ飞车",   "逆水寒",       "天涯明月刀", "梦幻西游", "阴阳师",
    "明日方舟",     "鸣潮",     "暗区突围",     "三角洲行动", "荒野乱斗", "部落冲突",
    "皇室战争",     "风暴英雄", "DNF",          "剑网3",      "APEX英雄", "CF手游"};
constexpr std::array<const char*, 3> kEditions = {"", "（国际服）", "（怀旧服）"};

constexpr std::array<const char*, 14> kServiceTypes = {
    "排位上分", "陪玩",     "定级赛",   "赛季任务", "教学陪练", "账号养成", "巅峰赛",
    "活动代做", "装备打造", "副本代打", "竞技陪练", "娱乐陪玩", "比赛陪练", "段位保护"};

}  // namespace

DemoStep seed_demo(Database& db, DemoWorld& world) {
  auto game = db.prepare(
      "INSERT INTO games(document_id, code, name, status, sort_order, created_at, updated_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6)");
  int order = 0;
  for (const char* edition : kEditions) {
    for (const char* name : kGameNames) {
      if (!game)
        return std::unexpected(game.error());
      char code[16];
      std::snprintf(code, sizeof code, "G%04d", order + 1);
      game->bind(1, world.document_id()).bind(2, code);
      game->bind(3, std::string(name) + edition);
      // Every ninth game is switched off, so disabled ones show up in every page.
      game->bind(4, order % 9 == 8 ? "DISABLED" : "ENABLED").bind(5, order);
      game->bind(6, world.days_ago(400));
      if (auto r = run_and_reset(game); !r)
        return r;
      ++order;
    }
  }
  auto type = db.prepare(
      "INSERT INTO service_types(document_id, code, name, status, sort_order, created_at, "
      "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6)");
  for (size_t i = 0; i < kServiceTypes.size(); ++i) {
    if (!type)
      return std::unexpected(type.error());
    type->bind(1, world.document_id()).bind(2, numbered("ST", 100 + i));
    type->bind(3, kServiceTypes[i]).bind(4, i == kServiceTypes.size() - 1 ? "DISABLED" : "ENABLED");
    type->bind(5, static_cast<int64_t>(i)).bind(6, world.days_ago(400));
    if (auto r = run_and_reset(type); !r)
      return r;
  }
  auto package = db.prepare(
      "INSERT INTO packages(document_id, code, name, game_id, service_type_id, status, "
      "base_price_minor, sort_order, created_at, updated_at) "
      "SELECT ?1, ?2, g.name || ' ' || s.name || '套餐', g.id, s.id, ?3, ?4, ?5, ?6, ?6 "
      "FROM games g, service_types s WHERE g.code = ?7 AND s.code = ?8");
  for (int i = 0; i < 18; ++i) {
    if (!package)
      return std::unexpected(package.error());
    char game_code[16];
    std::snprintf(game_code, sizeof game_code, "G%04d", 1 + i % 8);
    package->bind(1, world.document_id()).bind(2, numbered("PK", 1000 + i));
    package->bind(3, i % 7 == 6 ? "DISABLED" : "ENABLED");
    package->bind(4, std::to_string((30 + world.random.below(500)) * 100));
    package->bind(5, i).bind(6, world.days_ago(300)).bind(7, game_code);
    package->bind(8, numbered("ST", 100 + i % 12));
    if (auto r = run_and_reset(package); !r)
      return r;
  }
  return {};
}

}  // namespace quvo::server::catalogue
