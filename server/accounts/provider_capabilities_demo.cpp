// The capability dialogs' part of the demo world: providers with capabilities of both scopes
// (and a switched-off one the replace keeps), bindings across games, strict and loose
// matching, and showcase items with images beside images not shown yet. Document ids come from
// a source of their own, so the rest of the world is drawn as before.
#include <array>

#include "accounts/accounts.h"
#include "accounts/provider_capabilities.h"
#include "file_store.h"
#include "png_writer.h"
#include "schema.h"

namespace quvo::server::accounts {
namespace {

// Seeds demo rows through SQL, in two layers. Small helpers bind values, look up ids by a readable
// number, code or zero-based position, and insert single rows; the strict and loose provider
// builders string them together. The entry point at the end runs four builders and then the
// showcase, which draws its own PNG pictures, stores them and links them to providers. Lookups and
// inserts report failure through their return value, and callers stop at the first one, so
// providers, games, option trees and package bindings must exist beforehand.
DemoStep run(Database& db, std::string_view sql, std::initializer_list<DbValue> values) {
  auto statement = db.prepare(sql);
  if (!statement)
    return std::unexpected(statement.error());
  int index = 1;
  for (const auto& value : values) {
    if (const auto* text = std::get_if<std::string>(&value))
      statement->bind(index++, *text);
    else if (const auto* number = std::get_if<int64_t>(&value))
      statement->bind(index++, *number);
    else
      statement->bind(index++, nullptr);
  }
  return statement->run();
}

// Returns the first column of the first row. No row is an error rather than an empty result, so
// callers can use the id as soon as the check passes; the message carries the SQL text to show
// which lookup came up short.
std::expected<int64_t, std::string> first_id(Database& db, std::string_view sql,
                                             std::initializer_list<DbValue> values) {
  auto statement = db.prepare(sql);
  if (!statement)
    return std::unexpected(statement.error());
  int index = 1;
  for (const auto& value : values) {
    if (const auto* text = std::get_if<std::string>(&value))
      statement->bind(index++, *text);
    else if (const auto* number = std::get_if<int64_t>(&value))
      statement->bind(index++, *number);
  }
  if (!statement->step())
    return std::unexpected("demo capabilities: nothing found for " + std::string(sql));
  return statement->int_at(0);
}

std::expected<int64_t, std::string> provider(Database& db, const char* number) {
  return first_id(db, "SELECT id FROM service_providers WHERE provider_no = ?1",
                  {std::string(number)});
}

std::expected<int64_t, std::string> game(Database& db, const char* code) {
  return first_id(db, "SELECT id FROM games WHERE code = ?1", {std::string(code)});
}

// The `nth` node of a game's tree that holds options, and its `option`-th option.
std::expected<int64_t, std::string> node_of(Database& db, int64_t game_id, int64_t nth) {
  // The offset is zero-based, so 0 takes the node with the lowest id. Nodes in GROUP mode are
  // filtered out before counting and never use up a position.
  return first_id(db,
                  "SELECT id FROM attribute_nodes WHERE game_id = ?1 AND selection_mode <> "
                  "'GROUP' ORDER BY id LIMIT 1 OFFSET ?2",
                  {game_id, nth});
}
std::expected<int64_t, std::string> option_of(Database& db, int64_t node_id, int64_t nth) {
  return first_id(db,
                  "SELECT id FROM attribute_options WHERE node_id = ?1 ORDER BY position LIMIT 1 "
                  "OFFSET ?2",
                  {node_id, nth});
}

DemoStep serve_game(Database& db, int64_t provider_id, int64_t game_id, int64_t position) {
  // OR IGNORE skips a row that breaks a uniqueness rule without reporting an error, so a row
  // already present keeps the position it had.
  return run(db,
             "INSERT OR IGNORE INTO service_provider_games(provider_id, game_id, position) "
             "VALUES(?1, ?2, ?3)",
             {provider_id, game_id, position});
}

// A capability for the game's `nth` service type, or for the `nth` package bound to a type.
DemoStep whole_type(Database& db, int64_t provider_id, int64_t game_id, int64_t nth, bool primary,
                    int64_t sort, const char* status) {
  // Picks the type by its place among the game's own service types in id order. A game with too
  // few types makes first_id fail, and nothing is inserted.
  auto type = first_id(db,
                       "SELECT service_type_id FROM game_service_types WHERE game_id = ?1 ORDER "
                       "BY service_type_id LIMIT 1 OFFSET ?2",
                       {game_id, nth});
  if (!type)
    return std::unexpected(type.error());
  return run(db,
             "INSERT INTO service_provider_capabilities(provider_id, scope, service_type_id, "
             "is_primary, sort_order, status) VALUES(?1, 'SERVICE', ?2, ?3, ?4, ?5)",
             {provider_id, *type, int64_t{primary}, sort, std::string(status)});
}
DemoStep one_package(Database& db, int64_t provider_id, int64_t nth, bool primary, int64_t sort) {
  // Counts pairs of package and type, not packages, and does not filter by game. With pairs (1,3),
  // (1,5), (2,3), an nth of 1 gives package 1 with type 5. Both columns are needed, which is why
  // first_id is not used here.
  auto statement = db.prepare(
      "SELECT package_id, service_type_id FROM package_service_types ORDER BY package_id, "
      "service_type_id LIMIT 1 OFFSET ?1");
  if (!statement)
    return std::unexpected(statement.error());
  if (!statement->bind(1, nth).step())
    return std::unexpected("demo capabilities: no package bound to a service type");
  // Both ids are copied out before the reset, because the row's columns can't be read after it.
  // The reset ends the read before the insert starts.
  int64_t package = statement->int_at(0), type = statement->int_at(1);
  statement->reset();
  return run(db,
             "INSERT INTO service_provider_capabilities(provider_id, scope, service_type_id, "
             "package_id, is_primary, sort_order, status) VALUES(?1, 'PACKAGE', ?2, ?3, ?4, ?5, "
             "'ACTIVE')",
             {provider_id, type, package, int64_t{primary}, sort});
}

// Node and option are each optional, and an empty one is stored as NULL. Both arms of each
// conditional are wrapped in DbValue because a number and nullptr share no common type.
DemoStep binding(Database& db, int64_t provider_id, std::optional<int64_t> node,
                 std::optional<int64_t> option, const char* proficiency, bool primary, int64_t sort,
                 const char* status = "ACTIVE") {
  return run(db,
             "INSERT INTO service_provider_attribute_bindings(provider_id, node_id, option_id, "
             "proficiency, is_primary, sort_order, status) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
             {provider_id, node ? DbValue(*node) : DbValue(nullptr),
              option ? DbValue(*option) : DbValue(nullptr), std::string(proficiency),
              int64_t{primary}, sort, std::string(status)});
}

// A provider who serves two games with a tree each, holds both scopes and matches strictly.
DemoStep strict_provider(Database& db, const char* number, const char* first, const char* second,
                         int64_t package) {
  // All three lookups are checked together before any is dereferenced, so a missing provider or
  // game is reported before this function writes anything.
  auto p = provider(db, number);
  auto g1 = game(db, first);
  auto g2 = game(db, second);
  if (!p || !g1 || !g2)
    return std::unexpected("demo capabilities: provider or games missing for " +
                           std::string(number));
  // The first game gets position 0 and the second position 1. These rows go in ahead of the
  // capabilities and bindings that concern the same games.
  for (auto [g, position] : {std::pair{*g1, 0}, std::pair{*g2, 1}}) {
    if (auto r = serve_game(db, *p, g, position); !r)
      return r;
  }
  if (auto r = whole_type(db, *p, *g1, 0, true, 0, "ACTIVE"); !r)
    return r;
  // Here `package` is a zero-based position passed on as nth, not a package id. Different values
  // let the two strict providers take different pairs.
  if (auto r = one_package(db, *p, package, false, 1); !r)
    return r;
  // The switched-off capability uses the second game's first type and sort order 2, after the two
  // active ones at 0 and 1.
  if (auto r = whole_type(db, *p, *g2, 0, false, 2, "INACTIVE"); !r)
    return r;
  auto n1 = node_of(db, *g1, 0);
  auto n2 = node_of(db, *g2, 0);
  if (!n1 || !n2)
    return std::unexpected(!n1 ? n1.error() : n2.error());
  auto o1 = option_of(db, *n1, 0);
  auto o2 = option_of(db, *n2, 0);
  if (!o1 || !o2)
    return std::unexpected(!o1 ? o1.error() : o2.error());
  // The four bindings cover each shape: a node alone, a node with its option, an option alone, and
  // an inactive node. Only the first is primary, and sort orders run from 0 to 3.
  if (auto r = binding(db, *p, *n1, std::nullopt, "EXPERT", true, 0); !r)
    return r;
  if (auto r = binding(db, *p, *n2, *o2, "PROFICIENT", false, 1); !r)
    return r;
  if (auto r = binding(db, *p, std::nullopt, *o1, "FAMILIAR", false, 2); !r)
    return r;
  if (auto r = binding(db, *p, *n2, std::nullopt, "FAMILIAR", false, 3, "INACTIVE"); !r)
    return r;
  // Strict matching is switched on last, so it is reached only when every insert above has
  // succeeded.
  return run(db, "UPDATE service_providers SET strict_attribute_match = 1 WHERE id = ?1", {*p});
}

// A provider who serves one game, with bindings for display only.
DemoStep loose_provider(Database& db, const char* number, const char* code) {
  // The strict flag is not touched here, so the provider keeps the value its row already has.
  auto p = provider(db, number);
  auto g = game(db, code);
  if (!p || !g)
    return std::unexpected("demo capabilities: provider or game missing for " +
                           std::string(number));
  if (auto r = serve_game(db, *p, *g, 0); !r)
    return r;
  if (auto r = whole_type(db, *p, *g, 0, true, 0, "ACTIVE"); !r)
    return r;
  // Position 2 follows the 0 and 1 used by the strict providers, so the world needs at least three
  // package and type pairs. Both loose providers share this one.
  if (auto r = one_package(db, *p, 2, false, 1); !r)
    return r;
  auto node = node_of(db, *g, 0);
  if (!node)
    return std::unexpected(node.error());
  auto option = option_of(db, *node, 0);
  if (!option)
    return std::unexpected(option.error());
  return binding(db, *p, *node, *option, "PROFICIENT", true, 0);
}

// Builds raw RGB rows from top to bottom, three bytes a pixel, 172,800 bytes in all. Ground and
// bar heights depend on the variant only modulo 5, so variants 5 and 6 draw the same pictures as 0
// and 1. The variant must not be negative.
std::string showcase_png(int variant) {
  static constexpr std::array<std::array<int, 3>, 5> kGrounds = {
      {{{30, 64, 175}}, {{190, 18, 60}}, {{4, 120, 87}}, {{180, 83, 9}}, {{91, 33, 182}}}};
  const auto& ground = kGrounds[static_cast<size_t>(variant) % kGrounds.size()];
  constexpr int kWidth = 320, kHeight = 180;
  std::string rgb;
  rgb.reserve(kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // A light trophy-like bar chart over a coloured ground.
      int column = x / 40;
      // Each of the eight columns is 40 pixels wide, with its bar on pixels 9 to 31. The height
      // has five steps of 24: column 3 with variant 4 gives 7 % 5 = 2, so the bar fills the rows
      // below y = 102.
      bool bar = x % 40 > 8 && x % 40 < 32 && y > kHeight - 30 - (column + variant) % 5 * 24;
      // Bars move each channel three quarters of the way to white: 30 becomes 30 + 168 = 198. The
      // ground brightens downwards by up to 39. The largest ground channel is 190, so neither sum
      // passes 255 and the cast to a byte loses nothing.
      for (int c : ground)
        rgb += static_cast<char>(bar ? c + (255 - c) * 3 / 4 : c + (y * 40 / kHeight));
    }
  }
  return encode_rgb_png(kWidth, kHeight, rgb);
}

struct ShowcaseSeed {
  const char* provider;
  // Title and type must be set whenever status is, since both are turned into std::string once the
  // null status check has passed.
  const char* title;
  const char* description;  // may be null
  const char* type;
  const char* status;  // null: an image uploaded but not shown yet
};

// Order matters: an entry's index picks its picture and file name, and a provider's items are
// sorted in table order. The size must equal the number of entries, as a spare slot would have a
// null provider.
constexpr std::array<ShowcaseSeed, 7> kShowcase = {{
    {"D200000", "S15 赛季王者百星", "单赛季冲上王者百星，巅峰赛 2100 分。", "ACHIEVEMENT",
     "VISIBLE"},
    {"D200000", "国服打野前 50", nullptr, "RANK", "VISIBLE"},
    {"D200000", "五杀集锦（待复核）", "剪辑素材待运营复核后再公开。", "HIGHLIGHT", "HIDDEN"},
    {"D200000", nullptr, nullptr, nullptr, nullptr},
    {"D200002", "城市赛冠军", "2025 城市赛冠军队伍主力。", "ACHIEVEMENT", "VISIBLE"},
    {"D200002", nullptr, nullptr, nullptr, nullptr},
    {"D200004", nullptr, nullptr, nullptr, nullptr},
}};

DemoStep seed_showcase(Database& db, const DemoWorld& world) {
  // Without a data folder there is nowhere to put images, so the showcase is skipped and still
  // counts as success.
  if (world.data_dir.empty())
    return {};
  auto files = FileStore::open(world.data_dir);
  if (!files)
    return std::unexpected(files.error());
  static constexpr UploadType kPng[] = {{"image/png", 10 << 20}};
  // A second DemoWorld serves only as an id source. Its seed is fixed, so the ids repeat from run
  // to run while the table keeps its order.
  DemoWorld ids;
  ids.random = DemoRandom{DemoWorld::kSeed ^ 0x5C0CA5EULL};
  for (size_t i = 0; i < kShowcase.size(); ++i) {
    const auto& seed = kShowcase[i];
    auto p = provider(db, seed.provider);
    if (!p)
      return std::unexpected(p.error());
    std::string name = std::string(seed.provider) + "-" + std::to_string(i + 1) + ".png";
    auto stored = files->put(db, showcase_png(static_cast<int>(i)), name, "image/png",
                             "SERVICE_PROVIDER_IMAGE", std::nullopt, kPng);
    if (!stored)
      return std::unexpected(stored.error().message);
    std::string file_id = ids.document_id();
    // Replaces the id and time on the stored row with fixed demo values. The numbered placeholders
    // follow the value list, not their place in the SQL: ?1 is the row id although it comes last.
    if (auto r = run(db, "UPDATE stored_files SET document_id = ?2, created_at = ?3 WHERE id = ?1",
                     {stored->id, file_id, int64_t{DemoWorld::kBaseMs}});
        !r)
      return r;
    if (auto r = run(db, "INSERT INTO service_provider_images(file_id, provider_id) VALUES(?1, ?2)",
                     {stored->id, *p});
        !r)
      return r;
    // Drawn before the status check so that every entry uses two ids. Giving an unshown image a
    // status later leaves the ids of the entries after it unchanged.
    std::string item_id = ids.document_id();
    if (seed.status == nullptr)
      continue;
    // The sort order is the number of items the provider already has, hidden ones included, so
    // D200000's three items get 0, 1 and 2 if it had none before.
    if (auto r = run(
            db,
            "INSERT INTO service_provider_showcase_items(document_id, provider_id, title, "
            "description, image_file_id, item_type, status, sort_order, created_at, "
            "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, (SELECT COUNT(*) FROM "
            "service_provider_showcase_items WHERE provider_id = ?2), ?8, ?8)",
            {item_id, *p, std::string(seed.title),
             seed.description ? DbValue(std::string(seed.description)) : DbValue(nullptr), file_id,
             std::string(seed.type), std::string(seed.status), int64_t{DemoWorld::kBaseMs}});
        !r)
      return r;
  }
  return {};
}

}  // namespace

// The showcase comes last, so any failure among the capabilities stops the seeding before image
// files are written.
DemoStep seed_capability_demo(Database& db, DemoWorld& world) {
  // Two strict providers over two trees each, two loose ones over one.
  if (auto r = strict_provider(db, "D200000", "game-001", "game-002", 0); !r)
    return r;
  if (auto r = strict_provider(db, "D200004", "game-004", "game-006", 1); !r)
    return r;
  if (auto r = loose_provider(db, "D200002", "game-007"); !r)
    return r;
  if (auto r = loose_provider(db, "D200008", "game-012"); !r)
    return r;
  return seed_showcase(db, world);
}

}  // namespace quvo::server::accounts
