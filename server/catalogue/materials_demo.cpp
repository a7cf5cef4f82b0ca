// The material library's demo: folders three deep, tags, and assets of every kind and state,
// from small files our own code and scripts write (the trailer and the sound are real media
// that the engine plays, made by scripts/make-demo-material-media and compiled in).
#include <vector>

#include "catalogue/materials.h"
#include "catalogue/materials_rules.h"
#include "catalogue/materials_samples.h"
#include "crypto.h"
#include "schema.h"

// The arrays have no bound here, so sizeof can't be used and the separate size constants carry the
// lengths. The data is binary and may contain zero bytes, so it mustn't be treated as a C string.
extern const unsigned char kDemoMaterialMp4[];
extern const std::size_t kDemoMaterialMp4Size;
extern const unsigned char kDemoMaterialMp3[];
extern const std::size_t kDemoMaterialMp3Size;

namespace quvo::server::catalogue::materials {
namespace {

struct DemoFolder {
  const char* name;
  // A parent has to stand earlier in the list than its children, because seed_demo looks up its
  // row id while inserting in order. 冬季赛 has parent 1, 赛季活动, whose parent is 0, 品牌主视觉: three
  // levels.
  int parent;  // index into the list, -1 for the root
  int sort_order;
};
constexpr DemoFolder kFolders[] = {
    {"品牌主视觉", -1, 0}, {"赛季活动", 0, 0},     {"冬季赛", 1, 0},     {"游戏图标", -1, 10},
    {"宣传视频", -1, 20},  {"音效与配音", -1, 30}, {"运营文档", -1, 40},
};

struct DemoAsset {
  const char* title;
  const char* file_name;
  const char* mime;
  // Also an index into kFolders, so inserting or reordering folders there shifts where the assets
  // land.
  int folder;  // -1: uncategorised
  std::vector<const char*> tags;
  bool is_public;
  bool archived;
  int references;
};

// Makes the file content for an asset. index varies the pictures so that no two of them have the
// same bytes.
std::string sample_bytes(const DemoAsset& asset, int index) {
  std::string_view mime = asset.mime;
  if (mime == "image/png") {
    static constexpr uint32_t kColours[][2] = {{0x1E3A8A, 0x22D3EE},
                                               {0x7C2D12, 0xFBBF24},
                                               {0x14532D, 0x86EFAC},
                                               {0x581C87, 0xF0ABFC},
                                               {0x0F172A, 0x94A3B8}};
    const auto& colours = kColours[index % 5];
    // Index 0 gives 96 by 64, index 1 gives 112 by 72 and index 2 gives 128 by 64. The three
    // cycles of 5, 3 and 2 repeat together after 30 images.
    return sample_png(96 + 16 * (index % 3), 64 + 8 * (index % 2), colours[0], colours[1]);
  }
  if (mime == "video/mp4")
    return std::string(reinterpret_cast<const char*>(kDemoMaterialMp4), kDemoMaterialMp4Size);
  if (mime == "audio/wav")
    return sample_wav(2);
  if (mime == "audio/mpeg")
    return std::string(reinterpret_cast<const char*>(kDemoMaterialMp3), kDemoMaterialMp3Size);
  if (mime == "application/pdf")
    return sample_pdf("QUVO winter season brief");
  // Anything not matched above gets this text. A new demo asset of another type needs its own
  // branch, or inspect_media will refuse it and the seeding stops.
  return "岚岳电竞素材说明：冬季赛宣传口径与发布节奏。\n第二行：请勿外传。\n";
}

}  // namespace

// Inserts the folders first, then stores a file, its asset row and its tags for each demo asset.
// The first error ends the run and is returned.
DemoStep seed_demo(Database& db, DemoWorld& world) {
  // Row ids in the order of kFolders, which turns the list positions used by folders and assets
  // into database ids.
  std::vector<int64_t> folder_ids;
  for (const auto& folder : kFolders) {
    auto insert = db.prepare(
        "INSERT INTO material_folders(document_id, name, parent_id, sort_order, version, "
        "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, 1, ?5, ?5)");
    if (!insert)
      return std::unexpected(insert.error());
    insert->bind(1, world.document_id()).bind(2, folder.name);
    if (folder.parent < 0)
      insert->bind(3, nullptr);
    else
      insert->bind(3, folder_ids[static_cast<size_t>(folder.parent)]);
    insert->bind(4, folder.sort_order).bind(5, world.days_ago(60));
    if (auto r = insert->run(); !r)
      return r;
    // Has to be read before the next insert, which would replace it.
    folder_ids.push_back(db.last_insert_id());
  }
  // Without a data directory there is nowhere to keep files, so the demo ends with the folders and
  // no assets.
  if (world.data_dir.empty())
    return {};
  auto files = FileStore::open(world.data_dir);
  if (!files)
    return std::unexpected(files.error());
  // The store takes a list of permitted types with their size limits. Building it from
  // material_types() holds demo files to the same limits as the table used for uploads.
  std::vector<UploadType> rule;
  for (const auto& type : material_types())
    rule.push_back({type.mime, type.max_bytes});
  const std::vector<DemoAsset> assets = {
      {"冬季赛主视觉 KV", "winter-kv.png", "image/png", 2, {"轮播图", "赛季"}, true, false, 3},
      {"首页轮播图 01", "banner-01.png", "image/png", 0, {"轮播图", "促销"}, true, false, 1},
      {"英雄头像合集", "heroes.png", "image/png", 3, {"英雄", "图标"}, false, false, 0},
      {"旧版活动海报", "old-poster.png", "image/png", 1, {"促销"}, false, true, 0},
      {"未归类截图", "screenshot.png", "image/png", -1, {}, false, false, 0},
      {"冬季赛宣传短片", "winter-trailer.mp4", "video/mp4", 4, {"赛季"}, false, false, 2},
      {"胜利提示音", "victory.wav", "audio/wav", 5, {"音效"}, false, false, 0},
      {"开场配音", "opening.mp3", "audio/mpeg", 5, {"音效"}, false, true, 0},
      {"冬季赛运营方案", "winter-plan.pdf", "application/pdf", 6, {"赛季"}, false, false, 1},
      {"素材使用须知", "readme.txt", "text/plain", -1, {}, true, false, 0},
  };
  // Serves two purposes: it picks the sample's look and, plus one, becomes the asset number, so
  // the first asset is MA00000001.
  int index = 0;
  for (const auto& asset : assets) {
    std::string bytes = sample_bytes(asset, index);
    StringSource source(bytes);
    // Demo files go through the same inspection as uploads, which also supplies the width, height,
    // duration and codec saved below. The error names the file so a bad sample is easy to find.
    auto facts = inspect_media(asset.mime, source);
    if (!facts)
      return std::unexpected(std::string("demo material ") + asset.file_name + ": " +
                             facts.error().message);
    auto stored =
        files->put(db, bytes, asset.file_name, asset.mime, kFilePurpose, std::nullopt, rule);
    if (!stored)
      return std::unexpected(stored.error().message);
    // Not null here: inspect_media has already refused types it doesn't know, and the ones it
    // accepts are all in the table. Keep the two in step when adding a type.
    const MaterialType* type = find_material_type(asset.mime);
    int64_t created = world.days_ago(40);
    // ?22 fills both created_at and updated_at. created_by is the lowest admin id, and min() over
    // an empty table gives NULL, so the admins should exist before this runs.
    auto insert = db.prepare(
        "INSERT INTO material_assets(document_id, asset_no, title, description, "
        "original_filename, extension, kind, mime_type, size_bytes, width, height, "
        "duration_seconds, codec, sha256, status, is_public, public_token, published_at, "
        "reference_count, folder_id, file_id, created_by, created_at, updated_at, archived_at, "
        "version) VALUES(?1, printf('MA%08d', ?2), ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
        "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, (SELECT min(id) FROM admin_users), ?22, "
        "?22, ?23, 1)");
    if (!insert)
      return std::unexpected(insert.error());
    insert->bind(1, world.document_id()).bind(2, index + 1).bind(3, asset.title);
    insert->bind(4, std::string("演示素材：") + asset.title);
    insert->bind(5, asset.file_name).bind(6, extension_of(asset.file_name));
    insert->bind(7, type->kind).bind(8, asset.mime).bind(9, stored->size);
    // Facts that don't apply become NULL and not zero. A WAV has a duration but no width or
    // height, and an MP3 has none of the three.
    auto optional = [&](int column, const std::optional<int64_t>& value) {
      if (value)
        insert->bind(column, *value);
      else
        insert->bind(column, nullptr);
    };
    optional(10, facts->width);
    optional(11, facts->height);
    optional(12, facts->duration_seconds);
    insert->bind(13, facts->codec);
    insert->bind(14, stored->sha256).bind(15, asset.archived ? "ARCHIVED" : "ACTIVE");
    insert->bind(16, asset.is_public ? 1 : 0);
    std::string token = world.document_id();
    // Turns a document id into a token without hyphens. It is made for private assets too but is
    // bound just for public ones.
    std::erase(token, '-');
    // Token and publication time are set together or are both NULL. The time is one hour,
    // 3,600,000 ms, after creation.
    if (asset.is_public)
      insert->bind(17, token).bind(18, created + 3'600'000);
    else
      insert->bind(17, nullptr).bind(18, nullptr);
    insert->bind(19, asset.references);
    optional(20, asset.folder < 0
                     ? std::nullopt
                     : std::optional<int64_t>(folder_ids[static_cast<size_t>(asset.folder)]));
    insert->bind(21, stored->document_id).bind(22, created);
    // Archived two days before the server's first start, so the 30-day clean-up keeps them.
    if (asset.archived)
      insert->bind(23, static_cast<int64_t>(now_millis() - 2 * 86'400'000LL));
    else
      insert->bind(23, nullptr);
    if (auto r = insert->run(); !r)
      return r;
    // Kept in a variable because inserting tags below changes what last_insert_id() returns.
    int64_t asset_id = db.last_insert_id();
    int position = 0;
    for (const char* tag : asset.tags) {
      // Assets share tags: 轮播图 is created for the first asset and found again by the second, where
      // the conflict clause skips the insert.
      auto make = db.prepare(
          "INSERT INTO material_tags(document_id, name) VALUES(?1, ?2) ON CONFLICT(name) DO "
          "NOTHING");
      if (!make)
        return std::unexpected(make.error());
      if (auto r = make->bind(1, world.document_id()).bind(2, tag).run(); !r)
        return r;
      // Finds the tag by name, because after a skipped insert last_insert_id() wouldn't be that
      // tag's id. position counts from 0 and keeps the order in which the tags are listed.
      auto link = db.prepare(
          "INSERT INTO material_asset_tags(asset_id, tag_id, position) SELECT ?1, id, ?3 FROM "
          "material_tags WHERE name = ?2");
      if (!link)
        return std::unexpected(link.error());
      if (auto r = link->bind(1, asset_id).bind(2, tag).bind(3, position++).run(); !r)
        return r;
    }
    ++index;
  }
  return {};
}

}  // namespace quvo::server::catalogue::materials
