// The catalogue's part of the demo world: games with icons, service types, attribute trees with
// pictures, and (packages_demo.cpp) the packages.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_records.h"
#include "file_store.h"
#include "png_writer.h"

namespace quvo::server::catalogue {
namespace {

// The base names of the demo games. seed_demo runs through them once per edition, so the 36 names
// and 3 editions give 108 games: game-001 is the first name as it stands, game-037 the same name
// with the second edition's suffix. A change in the order here changes which name each code gets.
constexpr std::array<const char*, 36> kGameNames = {
    "王者荣耀",     "英雄联盟", "和平精英",     "永劫无间",   "原神",     "无畏契约",
    "金铲铲之战",   "穿越火线", "绝地求生",     "反恐精英2",  "刀塔2",    "守望先锋",
    "炉石传说",     "魔兽世界", "崩坏星穹铁道", "第五人格",   "蛋仔派对", "火影忍者",
    "使命召唤手游", "QQ飞车",   "逆水寒",       "天涯明月刀", "梦幻西游", "阴阳师",
    "明日方舟",     "鸣潮",     "暗区突围",     "三角洲行动", "荒野乱斗", "部落冲突",
    "皇室战争",     "风暴英雄", "DNF",          "剑网3",      "APEX英雄", "CF手游"};
constexpr std::array<const char*, 3> kEditions = {"", "（国际服）", "（怀旧服）"};

struct DemoType {
  const char* code;
  const char* name;
};
// The order matters: seeding picks types by index, sort_order is the index, and the last entry is
// the one seeded as disabled.
constexpr std::array<DemoType, 14> kServiceTypes = {{{"paiwei-shangfen", "排位上分"},
                                                     {"peiwan", "陪玩"},
                                                     {"dingji-sai", "定级赛"},
                                                     {"saiji-renwu", "赛季任务"},
                                                     {"jiaoxue-peilian", "教学陪练"},
                                                     {"zhanghao-yangcheng", "账号养成"},
                                                     {"dianfeng-sai", "巅峰赛"},
                                                     {"huodong-daizuo", "活动代做"},
                                                     {"zhuangbei-dazao", "装备打造"},
                                                     {"fuben-daida", "副本代打"},
                                                     {"jingji-peilian", "竞技陪练"},
                                                     {"yule-peiwan", "娱乐陪玩"},
                                                     {"bisai-peilian", "比赛陪练"},
                                                     {"duanwei-baohu", "段位保护"}}};
// Types 0 to 11 carry packages and attachments; 12 stays unreferenced, 13 is disabled but
// still bound to a package (packages_demo.cpp).
constexpr size_t kReferencedTypes = 12;

// Pictures drawn here, pixel by pixel: the same seed gives the same bytes on every run.
uint32_t hue_rgb(int hue) {
  // Saturated colours around the wheel, bright enough for a white emblem on top.
  static constexpr uint32_t kWheel[] = {0x2563EB, 0x7C3AED, 0xDB2777, 0xDC2626, 0xEA580C,
                                        0xCA8A04, 0x16A34A, 0x0D9488, 0x0891B2, 0x4F46E5};
  return kWheel[static_cast<size_t>(hue) % std::size(kWheel)];
}

// Takes one 8-bit channel out of the colour and scales it. The cap matters for scales above 1:
// 0xEB is 235, and times 1.15 that is 270, which does not fit a byte.
uint8_t channel(uint32_t rgb, int shift, double scale) {
  return static_cast<uint8_t>(std::min(255.0, ((rgb >> shift) & 0xFF) * scale));
}

// Whether the point (dx, dy), each in -1..1 from the centre, lies on emblem `shape`.
bool on_emblem(int shape, double dx, double dy) {
  double r = std::sqrt(dx * dx + dy * dy);
  double box = std::max(std::abs(dx), std::abs(dy));
  switch (shape) {
    case 0:  // disc
      return r < 0.5;
    case 1:  // ring
      return r > 0.38 && r < 0.58;
    case 2:  // diamond
      return std::abs(dx) + std::abs(dy) < 0.62;
    case 3:  // triangle
      return dy > -0.5 && dy < 0.45 && std::abs(dx) < (dy + 0.5) * 0.62;
    case 4:  // cross
      return std::abs(dx) < 0.16 || std::abs(dy) < 0.16;
    default:  // frame
      return box < 0.5 && box > 0.26;
  }
}

// A square icon: a shaded tile of the seed's colour with one of six white emblems.
std::string emblem_png(int size, uint32_t seed) {
  uint32_t base = hue_rgb(static_cast<int>(seed));
  int shape = static_cast<int>((seed / 10) % 6);
  std::string rgb;
  rgb.reserve(static_cast<size_t>(size * size * 3));
  // The centre lies between the middle pixels when the size is even: for 48 it is 23.5, so x = 0
  // maps to -1 and x = 47 to 1.
  const double c = (size - 1) / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      bool mark = on_emblem(shape, (x - c) / c, (y - c) / c);
      // Falls along the diagonal from 1.15 at the top left to about 0.81 at the bottom right.
      double shade = 1.15 - 0.35 * (x + y) / (2.0 * size);
      // Red, green, then blue: three bytes per pixel, row by row.
      for (int shift : {16, 8, 0})
        rgb.push_back(static_cast<char>(mark ? 250 : channel(base, shift, shade)));
    }
  }
  return encode_rgb_png(size, size, rgb);
}

// A wide picture: a diagonal blend of two colours with light stripes.
std::string banner_png(int width, int height, uint32_t seed) {
  uint32_t from = hue_rgb(static_cast<int>(seed)), to = hue_rgb(static_cast<int>(seed) + 3);
  std::string rgb;
  rgb.reserve(static_cast<size_t>(width * height * 3));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Runs from exactly 0 to exactly 1: for 160 by 90 the last pixel has x + y = 159 + 89 = 248,
      // which is also the divisor.
      double t = static_cast<double>(x + y) / (width + height - 2);
      // Six of every 48 steps are lighter. y counts double, so the stripes are steeper to the
      // blend's own diagonal.
      bool stripe = (x + 2 * y + static_cast<int>(seed) * 7) % 48 < 6;
      for (int shift : {16, 8, 0}) {
        double a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
        double value = a + (b - a) * t;
        rgb.push_back(static_cast<char>(stripe ? std::min(255.0, value + 40) : value));
      }
    }
  }
  return encode_rgb_png(width, height, rgb);
}

constexpr UploadType kDemoPictures[] = {{"image/png", 10 << 20}};

// Stores one picture and returns its file id.
std::expected<std::string, std::string> store_picture(Database& db, const FileStore& files,
                                                      const std::string& png,
                                                      const std::string& name) {
  auto stored =
      files.put(db, png, name, "image/png", "GAME_ATTRIBUTE_ASSET", std::nullopt, kDemoPictures);
  if (!stored)
    return std::unexpected("demo picture " + name + ": " + stored.error().message);
  return stored->document_id;
}

// The pictures the trees share: node icons and explanatory images.
struct TreePictures {
  std::vector<std::string> icons;
  std::vector<std::string> assets;
};

// Indexed by the node counter modulo 3 below the roots; roots are GROUP whatever the counter says.
constexpr std::array<const char*, 3> kModes = {"GROUP", "SINGLE", "MULTIPLE"};
constexpr std::array<const char*, 8> kLevelNames = {"模式", "地图", "难度", "玩法",
                                                    "段位", "区服", "英雄", "时段"};

// Writes attribute trees: nodes, their options and their service types.
class TreeSeeder {
 public:
  // Keeps references only, so the database, the world and the pictures have to outlive the seeder.
  TreeSeeder(Database& db, DemoWorld& world, const TreePictures& pictures)
      : db_(db), world_(world), pictures_(pictures) {}

  // `shape[d]` children per node at depth d; the tree is as deep as `shape` is long.
  DemoStep tree(int64_t game_id, std::span<const int> shape) {
    game_id_ = game_id;
    counter_ = 0;
    return level(std::nullopt, "", shape, 0);
  }

 private:
  // Writes the children of one parent, each followed at once by its whole subtree, so counter_
  // numbers the nodes in pre-order from 1. The variations below are taken from that number, which
  // gives the same tree on every run. The recursion ends when depth reaches the end of the shape,
  // and the first error stops everything.
  DemoStep level(std::optional<int64_t> parent, const std::string& prefix,
                 std::span<const int> shape, size_t depth) {
    if (depth >= shape.size())
      return {};
    for (int i = 0; i < shape[depth]; ++i) {
      ++counter_;
      // Written as appends: GCC 12 misreads "literal" + std::string here (-Wrestrict).
      std::string code = prefix.empty() ? std::string("n") : prefix + "_";
      // A root uses the running number, a child its place under the parent. In game-007 the first
      // root is n1, its first child n1_1, and the second root n51, since 50 nodes come before it.
      code.append(std::to_string(prefix.empty() ? counter_ : i + 1));
      std::string name(kLevelNames[(depth * 3 + static_cast<size_t>(i)) % kLevelNames.size()]);
      name.append(" ").append(std::to_string(depth + 1)).append("-").append(std::to_string(i + 1));
      const char* mode = depth == 0 ? "GROUP" : kModes[static_cast<size_t>(counter_ % 3)];
      // A GROUP node is never required. Number 5 in game-007 is MULTIPLE (5 % 3 = 2) and 5 % 4 =
      // 1, so it is.
      bool required = std::string_view(mode) != "GROUP" && counter_ % 4 == 1;
      auto node = db_.prepare(
          "INSERT INTO attribute_nodes(document_id, game_id, parent_id, position, code, name, "
          "description, selection_mode, required_on_custom_order, matching_behavior, "
          "min_selections, max_selections, metadata, status, sort_order, icon_file_id, "
          "asset_file_ids) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
          "?15, "
          "?16, ?17)");
      if (!node)
        return std::unexpected(node.error());
      node->bind(1, world_.document_id()).bind(2, game_id_);
      if (parent)
        node->bind(3, *parent);
      else
        node->bind(3, nullptr);
      node->bind(4, i).bind(5, code).bind(6, name);
      node->bind(7, counter_ % 3 == 0 ? std::optional<std::string>()
                                      : std::optional<std::string>(name + " 的适用说明"));
      node->bind(8, mode).bind(9, required ? 1 : 0);
      node->bind(10, counter_ % 5 == 0 ? "MATCH_REQUIRED" : "INFORMATIONAL");
      bool multiple = std::string_view(mode) == "MULTIPLE";
      if (multiple)
        node->bind(11, 1).bind(12, 3);
      else
        node->bind(11, nullptr).bind(12, nullptr);
      node->bind(13, counter_ % 7 == 0 ? std::optional<std::string>(R"({"highlight":true})")
                                       : std::optional<std::string>());
      node->bind(14, counter_ % 11 == 0 ? "DISABLED" : "ENABLED").bind(15, i);
      // Every fourth node has an icon, every ninth two explanatory pictures.
      const auto& icons = pictures_.icons;
      const auto& assets = pictures_.assets;
      // The lists may be empty, so that is tested before the modulo, which would otherwise divide
      // by zero. Node 4 gets icon 1 and node 32 wraps round to icon 0.
      if (!icons.empty() && counter_ % 4 == 0)
        node->bind(16, icons[static_cast<size_t>(counter_ / 4) % icons.size()]);
      else
        node->bind(16, nullptr);
      nlohmann::json pictures = nlohmann::json::array();
      // At least two pictures are needed for the pair to differ. With four, node 9 gets 1 and 2,
      // and node 27 gets 3 and then 0.
      if (assets.size() >= 2 && counter_ % 9 == 0) {
        size_t first = static_cast<size_t>(counter_ / 9) % assets.size();
        pictures = {assets[first], assets[(first + 1) % assets.size()]};
      }
      // Stored as JSON text, "[]" for a node without pictures.
      node->bind(17, pictures.dump());
      if (auto r = node->run(); !r)
        return r;
      // Read before anything else is inserted, because the options and children below would
      // replace the last id.
      int64_t id = db_.last_insert_id();
      if (std::string_view(mode) != "GROUP") {
        // With GROUP left out the remainder is 1 or 2, so a SINGLE node gets two options and a
        // MULTIPLE node three, as many as its max_selections.
        if (auto r = options(id, counter_ % 3 + 1); !r)
          return r;
      }
      // Picks nodes 2, 8, 14 and so on. Their number modulo 12 is 2 or 8, so the trees bind just
      // those two service types.
      if (counter_ % 6 == 2) {
        // The type is found by its code, and an unknown code would insert no row and raise no
        // error, so the service types have to be seeded before the trees.
        auto bind = db_.prepare(
            "INSERT OR IGNORE INTO node_service_types(node_id, service_type_id) "
            "SELECT ?1, id FROM service_types WHERE code = ?2");
        if (!bind)
          return std::unexpected(bind.error());
        const auto& type = kServiceTypes[static_cast<size_t>(counter_) % kReferencedTypes];
        if (auto r = bind->bind(1, id).bind(2, type.code).run(); !r)
          return r;
      }
      // The recursion moves counter_ on, so whatever is derived from this node's number has to be
      // done by now.
      if (auto r = level(id, code, shape, depth + 1); !r)
        return r;
    }
    return {};
  }

  // Writes `count` options with codes opt_1, opt_2 and so on. The third is disabled, so every
  // MULTIPLE node has one that cannot be chosen.
  DemoStep options(int64_t node_id, int count) {
    for (int i = 0; i < count; ++i) {
      auto option = db_.prepare(
          "INSERT INTO attribute_options(document_id, node_id, position, code, name, status, "
          "sort_order) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?3)");
      if (!option)
        return std::unexpected(option.error());
      option->bind(1, world_.document_id()).bind(2, node_id).bind(3, i);
      option->bind(4, "opt_" + std::to_string(i + 1)).bind(5, "选项 " + std::to_string(i + 1));
      option->bind(6, i == 2 ? "DISABLED" : "ENABLED");
      if (auto r = option->run(); !r)
        return r;
    }
    return {};
  }

  Database& db_;
  DemoWorld& world_;
  const TreePictures& pictures_;
  int64_t game_id_ = 0;
  int counter_ = 0;
};

}  // namespace

// Seeds in the order the records refer to each other: games, service types, their attachments,
// pictures, trees and then packages. Ids are drawn from the world one after another, so inserting
// a draw in the middle shifts the ids of what follows. The first error is returned at once, and
// undoing the rows already written is left to the surrounding transaction.
DemoStep seed_demo(Database& db, DemoWorld& world) {
  auto game = db.prepare(
      "INSERT INTO games(document_id, code, name, intro, featured, status, sort_order, "
      "created_at, updated_at) VALUES(?1, ?2, ?3, ?7, ?8, ?4, ?5, ?6, ?6)");
  int order = 0;
  for (const char* edition : kEditions) {
    for (const char* name : kGameNames) {
      // The statement is prepared once and reused, so its result is tested here before the first
      // binding.
      if (!game)
        return std::unexpected(game.error());
      char code[24];
      std::snprintf(code, sizeof code, "game-%03d", order + 1);
      game->bind(1, world.document_id()).bind(2, code);
      game->bind(3, std::string(name) + edition);
      // Every ninth game is switched off, so disabled ones show up in every page.
      game->bind(4, order % 9 == 8 ? "DISABLED" : "ENABLED").bind(5, order);
      game->bind(6, world.days_ago(400));
      game->bind(7, order % 4 == 3 ? std::optional<std::string>()
                                   : std::optional<std::string>(std::string(name) + edition +
                                                                " 的代练、陪玩与上分服务。"));
      game->bind(8, order % 10 == 0 ? 1 : 0);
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
    type->bind(1, world.document_id()).bind(2, kServiceTypes[i].code);
    type->bind(3, kServiceTypes[i].name);
    type->bind(4, i == kServiceTypes.size() - 1 ? "DISABLED" : "ENABLED");
    type->bind(5, static_cast<int64_t>(i)).bind(6, world.days_ago(400));
    if (auto r = run_and_reset(type); !r)
      return r;
  }
  // A disabled type nothing uses. Its id and date are fixed rather than drawn, so the records
  // seeded after it keep the ids they had before it was added.
  if (!type)
    return std::unexpected(type.error());
  type->bind(1, "5d1c0a7e-3f2b-4c8e-9a61-2b7f4e9d0c15").bind(2, "saishi-jieshuo");
  type->bind(3, "赛事解说").bind(4, "DISABLED");
  // int64_t, because 300 days in milliseconds are 25,920,000,000, more than a 32-bit int holds.
  type->bind(5, static_cast<int64_t>(kServiceTypes.size()))
      .bind(6, DemoWorld::kBaseMs - int64_t{300} * 86'400'000);
  if (auto r = run_and_reset(type); !r)
    return r;
  // Every enabled game has an enabled type of its own, as enabling requires; most disabled
  // ones have none.
  for (int o = 0; o < order; ++o) {
    bool enabled = o % 9 != 8;
    // Of the disabled games, numbers 8, 26, 44 and so on still get a type, while 17, 35, 53 and so
    // on are skipped and have none.
    if (!enabled && o % 18 != 8)
      continue;
    char game_code[24];
    std::snprintf(game_code, sizeof game_code, "game-%03d", o + 1);
    // Both indexes stay below 12 and so pick enabled types. Every third game takes both, the
    // others stop after the first: o = 3 gets types 3 and 8, o = 4 only type 4.
    for (size_t t : {static_cast<size_t>(o) % kReferencedTypes,
                     static_cast<size_t>(o + 5) % kReferencedTypes}) {
      auto attach = db.prepare(
          "INSERT OR IGNORE INTO game_service_types(game_id, service_type_id) SELECT g.id, s.id "
          "FROM games g, service_types s WHERE g.code = ?1 AND s.code = ?2");
      if (!attach)
        return std::unexpected(attach.error());
      if (auto r = attach->bind(1, game_code).bind(2, kServiceTypes[t].code).run(); !r)
        return r;
      if (o % 3 != 0)
        break;
    }
  }
  // Icons for all games but every seventh, which shows the placeholder; pictures for the trees.
  TreePictures pictures;
  std::vector<std::string> covers;
  // Without a data directory there is nowhere to store files, so the games get no icons and the
  // picture lists and covers stay empty.
  if (!world.data_dir.empty()) {
    auto files = FileStore::open(world.data_dir);
    if (!files)
      return std::unexpected(files.error());
    auto icon = db.prepare("UPDATE games SET icon_file_id = ?2 WHERE code = ?1");
    if (!icon)
      return std::unexpected(icon.error());
    for (int o = 0; o < order; ++o) {
      if (o % 7 == 6)
        continue;
      char game_code[24];
      std::snprintf(game_code, sizeof game_code, "game-%03d", o + 1);
      auto id = store_picture(db, *files, emblem_png(48, static_cast<uint32_t>(o)),
                              std::string(game_code) + "-icon.png");
      if (!id)
        return std::unexpected(id.error());
      icon->bind(1, game_code).bind(2, *id);
      if (auto r = run_and_reset(icon); !r)
        return r;
    }
    for (uint32_t i = 0; i < 8; ++i) {
      // The step of 13 changes the seed's last digit each time, so the eight icons all have
      // different colours.
      auto id = store_picture(db, *files, emblem_png(32, 100 + i * 13),
                              "attribute-icon-" + std::to_string(i + 1) + ".png");
      if (!id)
        return std::unexpected(id.error());
      pictures.icons.push_back(*id);
    }
    for (uint32_t i = 0; i < 4; ++i) {
      auto id = store_picture(db, *files, banner_png(160, 90, i * 2),
                              "attribute-guide-" + std::to_string(i + 1) + ".png");
      if (!id)
        return std::unexpected(id.error());
      pictures.assets.push_back(*id);
    }
    for (uint32_t i = 0; i < 4; ++i) {
      auto id = store_picture(db, *files, banner_png(192, 96, 5 + i * 3),
                              "package-cover-" + std::to_string(i + 1) + ".png");
      if (!id)
        return std::unexpected(id.error());
      covers.push_back(*id);
    }
  }
  // Trees of depth 1 to 4, one of 500 nodes (10 + 70 + 420), the rest of the games empty.
  struct Shape {
    const char* game;
    std::vector<int> shape;
  };
  const Shape shapes[] = {{"game-001", {3, 3, 2, 2}}, {"game-002", {2, 3}},
                          {"game-003", {4}},          {"game-004", {2, 2, 2}},
                          {"game-005", {1}},          {"game-006", {3, 2, 2, 1}},
                          {"game-007", {10, 7, 6}},   {"game-012", {2, 2}}};
  // Created only now because the nodes use both the service types and the pictures from above.
  TreeSeeder trees(db, world, pictures);
  for (const auto& [code, shape] : shapes) {
    auto find = db.prepare("SELECT id FROM games WHERE code = ?1");
    if (!find)
      return std::unexpected(find.error());
    find->bind(1, code);
    if (!find->step())
      return std::unexpected(std::string("demo game ") + code + " is missing");
    // The id is copied out while the row is current; the reset then ends the read before the tree
    // is written.
    int64_t id = find->int_at(0);
    find->reset();
    if (auto r = trees.tree(id, shape); !r)
      return r;
  }
  return seed_demo_packages(db, world, covers);
}

}  // namespace quvo::server::catalogue
