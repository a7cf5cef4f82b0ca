// The detail's part of the demo world: requirements and order-form values for every order
// (sensitive ones sealed), and, on the first orders, real pictures on picture fields,
// progress records, completion submissions and notes, plus acceptance states and each
// provider's onboarding plan.
#include <array>

#include "file_store.h"
#include "orders/demo_media.h"
#include "orders/order_detail.h"
#include "orders/orders_internal.h"
#include "orders/sensitive_values.h"

// Fills the order detail's tables in one pass over the demo orders. seed_detail_demo opens the
// file store and the sealer if the world has a data folder, assigns the onboarding plans, reads
// the orders into memory and then writes each order's records through DetailSeeder. A row that
// owns files is inserted before them, and its new id ties them to it. Without a data folder,
// pictures and sensitive values are left out while the other rows are still written. The first
// error ends the run and is returned.
extern const unsigned char kDemoEvidenceVideo[];
// The size comes with the array because its bound is unknown here and binary data can contain zero
// bytes.
extern const std::size_t kDemoEvidenceVideoSize;

namespace quvo::server::orders {
namespace {

constexpr int64_t kHourMs = 3'600'000;
// Pictures go to the first orders only, so a large demo world stays small on disk.
constexpr int kOrdersWithFiles = 40;
constexpr UploadType kDemoPicture[] = {{"image/png", 1 << 20}, {"video/webm", 1 << 20}};

// Holds what the steps for one order share. `db` and `world` are references and must outlive it.
// `files` and `sealer` are filled together or stay empty together, and the methods below treat
// empty as "leave this out", not as an error.
struct DetailSeeder {
  Database& db;
  DemoWorld& world;
  std::optional<FileStore> files;
  std::optional<ValueSealer> sealer;

  // Values bind by position, the first to ?1. The list lives until the call ends, which is long
  // enough for the span over it.
  DemoStep exec(std::string_view sql, std::initializer_list<DbValue> values) {
    return run_statement(db, sql, std::span<const DbValue>(values.begin(), values.size()));
  }

  // A stored picture with its dimensions; none without a data folder.
  std::expected<std::optional<int64_t>, std::string> picture(const std::string& name,
                                                             const char* purpose, Rgb from, Rgb to,
                                                             uint32_t mark, int64_t at) {
    // The result has two layers: an error means storing failed, while an empty optional means
    // there is no store and the caller carries on.
    if (!files)
      return std::nullopt;
    constexpr int kWidth = 160, kHeight = 96;
    // The ending of the name decides the kind. For a .webm the fixed clip is used, and the colours
    // and the mark have no effect.
    bool video = name.ends_with(".webm");
    // Built with an explicit length, as a plain C string would stop at the first zero byte.
    std::string bytes = video ? std::string(reinterpret_cast<const char*>(kDemoEvidenceVideo),
                                            kDemoEvidenceVideoSize)
                              : demo_png(kWidth, kHeight, from, to, mark);
    auto stored = files->put(db, bytes, name, video ? "video/webm" : "image/png", purpose,
                             std::nullopt, kDemoPicture);
    if (!stored)
      return std::unexpected(stored.error().message);
    // The row exists once put() returns; its document id and creation time are then replaced by
    // the demo world's id and the time of the record it belongs to.
    if (auto r = exec("UPDATE stored_files SET document_id = ?2, created_at = ?3 WHERE id = ?1",
                      {stored->id, world.document_id(), at});
        !r)
      return std::unexpected(r.error());
    if (auto r = exec("INSERT INTO business_file_dimensions(file_id, width, height) VALUES(?1, "
                      "?2, ?3)",
                      {stored->id, int64_t{kWidth}, int64_t{kHeight}});
        !r)
      return std::unexpected(r.error());
    return stored->id;
  }

  // Accepts the result of picture() as it is: no file counts as success. `kind` and `owner` belong
  // together, because ids from different tables can be equal and `owner` alone would not tell
  // which row is meant.
  DemoStep attach(std::optional<int64_t> file, int64_t order, const char* kind, int64_t owner,
                  int64_t sort) {
    if (!file)
      return {};
    return exec(
        "INSERT INTO order_file_attachments(file_id, order_id, owner_kind, owner_id, sort_order) "
        "VALUES(?1, ?2, ?3, ?4, ?5)",
        {*file, order, std::string(kind), owner, sort});
  }

  DemoStep value(int64_t order, int sort, const char* label, const char* key, const char* type,
                 const std::string& text, bool sensitive) {
    // Drawn before sealing because seal() takes it. The row must store this same id, so it cannot
    // be drawn again at the insert.
    std::string document_id = world.document_id();
    // With no sealer the sensitive value is skipped altogether; it is never written in plain text.
    if (sensitive && !sealer)
      return {};
    // A sensitive row keeps value_text null and fills the sealed and masked columns; any other row
    // does the reverse.
    DbValue plain = sensitive ? DbValue(nullptr) : DbValue(text);
    DbValue sealed = nullptr, masked = nullptr;
    if (sensitive) {
      auto s = sealer->seal(document_id, text);
      if (!s)
        return std::unexpected(s.error());
      sealed = *s;
      // A password keeps nothing of itself; other values keep their ends.
      masked = std::string_view(type) == "PASSWORD" ? std::string("******") : mask_value(text);
    }
    return exec(
        "INSERT INTO order_service_values(document_id, order_id, sort_order, label, field_key, "
        "field_type, value_text, sensitive, sealed_value, masked_value) VALUES(?1, ?2, ?3, ?4, "
        "?5, ?6, ?7, ?8, ?9, ?10)",
        {document_id, order, int64_t{sort}, std::string(label), std::string(key), std::string(type),
         plain, int64_t{sensitive}, sealed, masked});
  }
};

// Tells which orders get a completion submission. A status that is not listed counts as work not
// yet handed in.
bool after_work(std::string_view status) {
  for (std::string_view s : {"PLATFORM_REVIEW", "PENDING_OWNER_ACCEPTANCE",
                             "ACCEPTANCE_ARBITRATION", "COMPLETED", "AFTER_SALE_PROCESSING"})
    if (s == status)
      return true;
  return false;
}

}  // namespace

// Prepares, binds and runs one statement, and returns the error of whichever step fails. `values`
// must follow the order of ?1, ?2 and so on.
DemoStep run_statement(Database& db, std::string_view sql, std::span<const DbValue> values) {
  auto stmt = db.prepare(sql);
  if (!stmt)
    return std::unexpected(stmt.error());
  // SQLite numbers its parameters from 1, not 0.
  int index = 1;
  for (const auto& value : values) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // A double is cut to its whole part: 2.9 is bound as 2. Fractions have to be scaled to
          // integers before they get here, as the rates in basis points are.
          if constexpr (std::is_same_v<T, double>)
            stmt->bind(index, static_cast<int64_t>(v));
          else
            stmt->bind(index, v);
        },
        value);
    ++index;
  }
  return stmt->run();
}

DemoStep seed_detail_demo(Database& db, DemoWorld& world) {
  DetailSeeder s{db, world, std::nullopt, std::nullopt};
  // Both helpers need the folder, so an empty path leaves both unset.
  if (!world.data_dir.empty()) {
    auto files = FileStore::open(world.data_dir);
    if (!files)
      return std::unexpected(files.error());
    s.files.emplace(std::move(*files));
    auto sealer = ValueSealer::open(world.data_dir);
    if (!sealer)
      return std::unexpected(sealer.error());
    s.sealer.emplace(std::move(*sealer));
  }
  // The plan follows from the provider's id: 3 gets STANDARD, 4 GOLD and 5 ROOKIE. OR IGNORE
  // passes over a row that would break a uniqueness or NOT NULL rule instead of stopping the seed.
  if (auto r = db.exec(
          "INSERT OR IGNORE INTO service_provider_onboarding(provider_id, plan_id) SELECT sp.id, "
          "(SELECT id FROM onboarding_plans WHERE code = CASE sp.id % 3 WHEN 0 THEN 'STANDARD' "
          "WHEN 1 THEN 'GOLD' ELSE 'ROOKIE' END) FROM service_providers sp");
      !r)
    return r;
  static constexpr std::array<const char*, 4> kTargets = {"钻石 I", "星耀 III", "王者 20 星",
                                                          "巅峰赛 1800 分"};
  static constexpr std::array<const char*, 3> kServers = {"微信 1 区", "QQ 3 区", "安卓 12 区"};
  static constexpr std::array<Rgb, 4> kTints = {
      {{14, 116, 144}, {124, 58, 237}, {217, 119, 6}, {22, 163, 74}}};
  // In basis points: 1500 is 15 %.
  static constexpr std::array<int64_t, 3> kCostRates = {1500, 2000, 2500};
  // The order by id matters, as the position in this list decides who gets files, notes and which
  // tint.
  auto orders = db.prepare(
      "SELECT id, status, assigned_provider_id, progress_percent, created_at, order_no FROM "
      "orders ORDER BY id");
  if (!orders)
    return std::unexpected(orders.error());
  struct Row {
    int64_t id;
    std::string status;
    bool assigned;
    int64_t progress, created;
    std::string order_no;
  };
  // All orders are read before the first write, so no read is halfway through while the loop
  // inserts.
  std::vector<Row> rows;
  while (orders->step()) {
    rows.push_back({orders->int_at(0), orders->text_at(1), !orders->is_null(2), orders->int_at(3),
                    orders->int_at(4), orders->text_at(5)});
  }
  int n = 0;
  // Runs across all orders, not per order, so that no two submissions get the same number.
  int64_t submission_no = 0;
  for (const Row& order : rows) {
    // Here n still counts from 0, so positions 0 to 39 get files.
    bool with_files = n < kOrdersWithFiles;
    Rgb tint = kTints[static_cast<size_t>(n) % kTints.size()];
    // A third of each channel: {14, 116, 144} gives {4, 38, 48}. The casts are needed because the
    // division yields int, which braces will not narrow.
    Rgb dark{static_cast<uint8_t>(tint.r / 3), static_cast<uint8_t>(tint.g / 3),
             static_cast<uint8_t>(tint.b / 3)};
    // From here on n counts from 1, and the parity and modulo checks below rely on that: the first
    // order has n = 1.
    ++n;
    if (auto r = s.exec(
            "INSERT INTO order_requirements(order_id, owner_expected_at, "
            "target_result, description) VALUES(?1, ?2, ?3, ?4)",
            {order.id, order.created + 72 * kHourMs, std::string(world.random.pick(kTargets)),
             n % 2 == 0 ? DbValue(std::string("晚上 8 点后上号，避免与老板同时在线；"
                                              "优先使用老板常用英雄。"))
                        : DbValue(nullptr)});
        !r)
      return r;
    if (auto r =
            s.exec("INSERT INTO order_settlement_terms(order_id, cost_rate_bps) VALUES(?1, ?2)",
                   {order.id, world.random.pick(kCostRates)});
        !r)
      return r;
    if (auto r = s.value(order.id, 0, "游戏区服", "gameServer", "TEXT", world.random.pick(kServers),
                         false);
        !r)
      return r;
    // 100000 plus a number below 900000 always has six digits.
    std::string account = "qv" + std::to_string(100'000 + world.random.below(900'000));
    if (auto r = s.value(order.id, 1, "游戏账号", "gameAccount", "TEXT", account, false); !r)
      return r;
    if (auto r = s.value(order.id, 2, "账号密码", "gamePassword", "PASSWORD",
                         "Qv#" + std::to_string(10'000 + world.random.below(90'000)) + "pw", true);
        !r)
      return r;
    if (auto r = s.value(order.id, 3, "联系手机", "contactPhone", "TEXT", world.phone(), true); !r)
      return r;
    // This has to stay the last value written: the block below takes the latest row id as this
    // field's id.
    if (auto r = s.value(order.id, 4, "段位截图", "rankScreenshot", "IMAGE", "", false); !r)
      return r;
    if (with_files) {
      // Read before picture(), whose own inserts would replace the last row id.
      int64_t value_id = db.last_insert_id();
      auto shot = s.picture(order.order_no + "-rank.png", "ORDER_SERVICE_VALUE", tint, dark,
                            static_cast<uint32_t>(order.id), order.created);
      if (!shot)
        return std::unexpected(shot.error());
      if (auto r = s.attach(*shot, order.id, "SERVICE_VALUE", value_id, 0); !r)
        return r;
    }
    if (order.assigned && order.progress > 0) {
      int64_t at = order.created + 20 * kHourMs;
      // The earlier percentage is 20 points lower but not below zero: 60 follows 40, and 15
      // follows 0.
      if (auto r = s.exec(
              "INSERT INTO order_progress_records(order_id, record_type, previous_percent, "
              "percent, description, actor_name, created_at) VALUES(?1, "
              "'SERVICE_PROVIDER_UPDATE', ?2, ?3, ?4, ?5, ?6)",
              {order.id, std::max<int64_t>(0, order.progress - 20), order.progress,
               std::string("已完成今日排位，胜率 70%，截图见附件"), world.person_name(), at});
          !r)
        return r;
      int64_t record_id = db.last_insert_id();
      if (with_files) {
        // Two pictures and a short clip.
        for (int i = 0; i < 3; ++i) {
          // For i = 0 and 1 the names end in -1.png and -2.png, for i = 2 in -3.webm. The factor 7
          // leaves room for i, so the marks of neighbouring orders do not overlap.
          auto image = s.picture(
              order.order_no + "-progress-" + std::to_string(i + 1) + (i < 2 ? ".png" : ".webm"),
              "ORDER_PROGRESS", dark, tint, static_cast<uint32_t>(order.id * 7 + i), at);
          if (!image)
            return std::unexpected(image.error());
          // These files go to a table of their own and not through attach(), so the check for a
          // missing store is repeated here.
          if (*image) {
            if (auto r = s.exec("INSERT INTO order_progress_uploads(file_id, order_id, "
                                "record_id) VALUES(?1, ?2, ?3)",
                                {**image, order.id, record_id});
                !r)
              return r;
          }
        }
      }
    }
    if (after_work(order.status)) {
      int64_t at = order.created + 40 * kHourMs;
      // Only an order still under platform review has an open submission. The others are approved,
      // with a review two hours after the hand-in.
      bool pending = order.status == "PLATFORM_REVIEW";
      // The counter is raised before use, so the first number is built from 500001.
      if (auto r = s.exec(
              "INSERT INTO order_completion_submissions(document_id, order_id, submission_no, "
              "status, description, submitted_at, reviewed_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, "
              "?7)",
              {world.document_id(), order.id, numbered("CS", 500'000 + ++submission_no),
               std::string(pending ? "PENDING_REVIEW" : "APPROVED"),
               std::string("目标段位已达成，结算截图与对局记录见凭证"), at,
               pending ? DbValue(nullptr) : DbValue(at + 2 * kHourMs)});
          !r)
        return r;
      int64_t submission_id = db.last_insert_id();
      if (with_files) {
        auto evidence = s.picture(order.order_no + "-completion.png", "ORDER_COMPLETION", tint,
                                  {240, 240, 240}, static_cast<uint32_t>(order.id * 3), at);
        if (!evidence)
          return std::unexpected(evidence.error());
        if (auto r = s.attach(*evidence, order.id, "COMPLETION", submission_id, 0); !r)
          return r;
      }
      // An acceptance row exists only once the submission is approved.
      if (!pending) {
        bool done = order.status != "PENDING_OWNER_ACCEPTANCE";
        // While the owner has yet to accept, source and accepted_at stay null and only the
        // deadline is set. It lies 74 hours after the hand-in, which is 72 after the review.
        // Otherwise odd n gives OWNER and even n AUTO_TIMEOUT.
        if (auto r = s.exec(
                "INSERT INTO order_acceptances(order_id, source, accepted_at, "
                "deadline_at) VALUES(?1, ?2, ?3, ?4)",
                {order.id,
                 done ? DbValue(std::string(n % 2 ? "OWNER" : "AUTO_TIMEOUT")) : DbValue(nullptr),
                 done ? DbValue(at + 30 * kHourMs) : DbValue(nullptr), at + 74 * kHourMs});
            !r)
          return r;
      }
    }
    // Every third order gets a note, starting with the first: n = 1, 4, 7.
    if (n % 3 == 1) {
      static constexpr std::array<const char*, 4> kNoteTypes = {"CUSTOMER_SERVICE", "RISK",
                                                                "FINANCE", "GENERAL"};
      if (auto r = s.exec(
              "INSERT INTO order_business_notes(document_id, order_id, note_type, actor_name, "
              "content, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
              {world.document_id(), order.id, std::string(world.random.pick(kNoteTypes)),
               world.person_name(), std::string("老板来电确认：周末两天集中打，进度同步到群里。"),
               order.created + 6 * kHourMs});
          !r)
        return r;
      if (with_files) {
        int64_t note_id = db.last_insert_id();
        auto image = s.picture(order.order_no + "-note.png", "ORDER_NOTE", {100, 116, 139}, tint,
                               static_cast<uint32_t>(order.id * 5), order.created);
        if (!image)
          return std::unexpected(image.error());
        if (auto r = s.attach(*image, order.id, "NOTE", note_id, 0); !r)
          return r;
        // The colours and the mark are left empty because a clip ignores them.
        auto clip =
            s.picture(order.order_no + "-note.webm", "ORDER_NOTE", {}, {}, 0, order.created);
        if (!clip)
          return std::unexpected(clip.error());
        // Sort position 1 puts the clip after the note's picture, which has 0.
        if (auto r = s.attach(*clip, order.id, "NOTE", note_id, 1); !r)
          return r;
      }
    }
  }
  return {};
}

}  // namespace quvo::server::orders
