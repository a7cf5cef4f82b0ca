/*
 * Fills a database with demo administrators, orders and outbox events, then lets each domain
 * module that has a demo part add its own, all inside one transaction whose last write is the
 * demo_seed key in meta. demo_seeded looks that key up, so a later call to seed_demo returns
 * before it changes anything. Orders and modules draw from the one DemoWorld random source in
 * turn, so adding, dropping or moving a draw shifts those after it. The two password generators
 * use crypto's random bytes and stand outside that sequence. The pending administrator is invited
 * only after the commit.
 */
#include "demo_seed.h"

#include <array>

#include "accounts/accounts.h"
#include "crypto.h"
#include "demo_world.h"
#include "request_context.h"
#include "schema.h"

namespace quvo::server {
namespace {

struct Game {
  const char* name;
  // The order loop picks with below(3), so a change of this length needs the same change there.
  std::array<const char*, 3> services;
};

constexpr std::array<Game, 6> kGames = {{
    {"王者荣耀", {"星耀→王者 上分", "巅峰赛代练", "英雄战力提升"}},
    {"英雄联盟", {"黄金→铂金 晋级", "定级赛陪练", "云顶之弈上分"}},
    {"和平精英", {"王牌段位冲刺", "赛季任务代做", "四排陪玩"}},
    {"永劫无间", {"天选段位冲分", "新手教学陪练", "征神之路任务"}},
    {"原神", {"深境螺旋满星", "世界任务清理", "角色养成代练"}},
    {"无畏契约", {"钻石段位提升", "定位赛代打", "竞技模式陪练"}},
}};

// Weighted so that the dashboard shows a realistic mix.
constexpr std::array<std::pair<const char*, int>, 16> kStatuses = {{
    {"PENDING_QUOTE", 5},
    {"PENDING_OWNER_CONFIRMATION", 3},
    {"PENDING_PAYMENT", 4},
    {"PENDING_ASSIGNMENT", 6},
    {"PENDING_SERVICE_PROVIDER_ACCEPTANCE", 3},
    {"WAITING_START", 4},
    {"IN_PROGRESS", 14},
    {"PLATFORM_REVIEW", 4},
    {"PENDING_OWNER_ACCEPTANCE", 5},
    {"ACCEPTANCE_ARBITRATION", 1},
    {"COMPLETED", 35},
    {"AFTER_SALE_PROCESSING", 3},
    {"REFUND_PENDING", 2},
    {"PARTIALLY_REFUNDED", 2},
    {"REFUNDED", 3},
    {"CLOSED", 6},
}};

// One draw from 0 to total - 1 is walked down the weights, each status owning as many values as
// its weight. The weights add up to 100: a roll of 10 loses 5, then 3, and the remaining 2 is
// below 4, which gives PENDING_PAYMENT.
const char* pick_status(DemoRandom& random) {
  int total = 0;
  for (const auto& [_, weight] : kStatuses)
    total += weight;
  int roll = random.below(total);
  for (const auto& [status, weight] : kStatuses) {
    if (roll < weight)
      return status;
    roll -= weight;
  }
  return "COMPLETED";
}

}  // namespace

std::string generate_payment_password() {
  std::string raw = crypto::random_bytes(6), out;
  // 256 is not a multiple of 10; the small bias does not matter for a demo secret.
  for (unsigned char byte : raw)
    out += static_cast<char>('0' + byte % 10);
  return out;
}

std::vector<std::string> demo_payment_password_emails() {
  // The second approver has one ready; the administrator's is locked in the demo world.
  return {"approver@quvo.local", kDemoAdminEmail};
}

// Twenty bytes give twenty characters that cycle through lower case, upper case and digit, so all
// three kinds always appear. With the dashes the result has 23 characters, shaped like
// aB2cD-3eF4g-H5iJ6-kL7mN.
std::string generate_password() {
  // The alphabets leave out l, I, O, 0 and 1, which are easy to misread.
  static constexpr char lower[] = "abcdefghijkmnopqrstuvwxyz";
  static constexpr char upper[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  static constexpr char digits[] = "23456789";
  std::string raw = crypto::random_bytes(20);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // char may be signed; without the cast a byte over 127 could give a negative index.
    auto byte = static_cast<unsigned char>(raw[i]);
    switch (i % 3) {
      case 0:
        out += lower[byte % (sizeof lower - 1)];
        break;
      case 1:
        out += upper[byte % (sizeof upper - 1)];
        break;
      default:
        out += digits[byte % (sizeof digits - 1)];
        break;
    }
    // A dash follows indexes 4, 9 and 14; the second test keeps one from trailing after 19.
    if (i % 5 == 4 && i + 1 < raw.size())
      out += '-';
  }
  return out;
}

std::expected<bool, std::string> demo_seeded(Database& db) {
  auto seeded = db.prepare("SELECT value FROM meta WHERE key = 'demo_seed'");
  if (!seeded)
    return std::unexpected(seeded.error());
  if (seeded->step())
    return true;
  // step gives false both for no row and for a failure; the error text tells them apart, and a
  // failure must not pass for an unseeded database.
  if (!seeded->error().empty())
    return std::unexpected(seeded->error());
  return false;
}

std::expected<void, std::string> seed_demo(Database& db, AuthService& auth,
                                           const DemoSeedOptions& options) {
  auto seeded = demo_seeded(db);
  if (!seeded)
    return std::unexpected(seeded.error());
  if (*seeded)
    return {};
  if (options.admin_password.empty() || options.auditor_password.empty())
    return std::unexpected("every demo account needs its own password");
  std::string admin_hash = hash_password(options.admin_password);
  std::string auditor_hash = hash_password(options.auditor_password);
  int64_t now = now_millis();
  int64_t invited_id = 0;
  // The whole world is one transaction. With the usual page cache its dirty pages spill to the
  // WAL again and again while the indexes grow, so a large world spends its time writing the
  // same pages; for the seed the cache holds them all until the commit writes each once.
  auto cache_pages = db.prepare("PRAGMA cache_size");
  if (!cache_pages || !cache_pages->step())
    return std::unexpected("reading the page cache size");
  // SQLite reads a positive cache size as pages and a negative one as KiB, so the value is kept
  // with its sign and can be written back unchanged.
  const int64_t usual_cache = cache_pages->int_at(0);
  cache_pages->reset();
  // A negative size is in KiB, so this allows 1 GiB.
  if (auto r = db.exec("PRAGMA cache_size = -1048576; PRAGMA temp_store = MEMORY"); !r)
    return r;
  // Puts the cache settings back on every return from here on. It is declared outside the
  // transaction's block, so the transaction has ended by the time the destructor runs; SQLite
  // refuses a checkpoint on a connection that is inside a write transaction.
  struct UsualCache {
    Database& db;
    int64_t pages;
    ~UsualCache() {
      (void)db.exec("PRAGMA cache_size = " + std::to_string(pages) +
                    "; PRAGMA temp_store = DEFAULT");
      // The seed's WAL is as large as the world; later readers need not search it.
      (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
  } usual{db, usual_cache};
  {
    Transaction tx(db);
    if (!tx.began())
      return std::unexpected("could not begin the demo seed");
    struct DemoAdmin {
      const char* email;
      const char* firstname;
      const char* lastname;
      const char* role;
      const std::string* password_hash;  // null: invited, without a password yet
    };
    const DemoAdmin admins[] = {
        {kDemoAdminEmail, "管理员", "岚岳", "strapi-super-admin", &admin_hash},
        {kDemoAuditorEmail, "思远", "陈", "readonly-auditor", &auditor_hash},
        {"ops@quvo.local", "晓雨", "林", "order-operator", nullptr},
    };
    for (const auto& admin : admins) {
      auto insert = db.prepare(
          "INSERT INTO admin_users(email, firstname, lastname, username, password_hash, "
          "is_active, created_at, updated_at) VALUES(?1, ?2, ?3, NULL, ?4, ?5, ?6, ?6)");
      if (!insert)
        return std::unexpected(insert.error());
      insert->bind(1, admin.email).bind(2, admin.firstname).bind(3, admin.lastname);
      bool active = admin.password_hash != nullptr;
      insert->bind(4, active ? std::optional(*admin.password_hash) : std::nullopt);
      insert->bind(5, active ? 1 : 0).bind(6, now);
      if (auto r = insert->run(); !r)
        return std::unexpected(r.error());
      // Read before the grant below, whose own insert can replace the last id.
      int64_t id = db.last_insert_id();
      // There is room for one invited account: a second entry without a hash would overwrite this
      // id, and the first would get no invitation.
      if (!active)
        invited_id = id;
      // A role code with no row in roles selects nothing and so grants nothing, without an SQL
      // error; the roles must be in place before the seed.
      auto grant = db.prepare(
          "INSERT INTO admin_user_roles(user_id, role_id) SELECT ?1, id FROM roles WHERE code = "
          "?2");
      if (!grant)
        return std::unexpected(grant.error());
      if (auto r = grant->bind(1, id).bind(2, admin.role).run(); !r)
        return std::unexpected(r.error());
    }

    DemoWorld world;
    world.data_dir = options.data_dir;
    for (const auto& email : accounts::demo_administrator_emails()) {
      // An empty password counts as none given. For a generated one only the hash is kept.
      auto given = options.account_passwords.find(email);
      world.password_hashes[email] = hash_password(
          given != options.account_passwords.end() && !given->second.empty() ? given->second
                                                                             : generate_password());
    }
    for (const auto& [email, password] : options.payment_passwords)
      world.payment_password_hashes[email] = hash_password(password);
    world.order_count = options.order_count;
    world.data_dir = options.data_dir;
    DemoRandom& random = world.random;
    auto order = db.prepare(
        "INSERT INTO orders(order_no, status, owner_no, service_provider_no, game_name, title, "
        "amount_minor, progress_risk, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // Orders spread over the 90 days before a fixed day, so every run looks the same.
    const int64_t base = DemoWorld::kBaseMs;
    for (int i = 0; i < options.order_count; ++i) {
      const Game& game = kGames[static_cast<size_t>(random.below(static_cast<int>(kGames.size())))];
      const char* service = game.services[static_cast<size_t>(random.below(3))];
      const char* status = pick_status(random);
      // Up to 129,599 whole minutes back, just short of 90 days; in milliseconds that exceeds a
      // 32-bit int, hence the cast.
      int64_t created = base - static_cast<int64_t>(random.below(90 * 24 * 60)) * 60'000;
      char order_no[32];
      std::snprintf(order_no, sizeof order_no, "QV%08d", 10'000'000 + i);
      char owner_no[16];
      std::snprintf(owner_no, sizeof owner_no, "V%06d", 100'000 + random.below(8'000));
      bool assigned = std::string_view(status) != "PENDING_QUOTE" &&
                      std::string_view(status) != "PENDING_ASSIGNMENT" &&
                      std::string_view(status) != "PENDING_PAYMENT" &&
                      std::string_view(status) != "PENDING_OWNER_CONFIRMATION";
      char provider_no[16];
      // Drawn for unassigned orders too, so this step takes one draw whatever the status.
      std::snprintf(provider_no, sizeof provider_no, "D%06d", 200'000 + random.below(1'500));
      // From 3000 to 122950 in steps of 50.
      int64_t amount = (30 + random.below(1'200)) * 100 + (random.below(2) ? 50 : 0);
      bool running =
          std::string_view(status) == "IN_PROGRESS" || std::string_view(status) == "WAITING_START";
      order->bind(1, order_no).bind(2, status).bind(3, owner_no);
      order->bind(4, assigned ? std::optional<std::string>(provider_no) : std::nullopt);
      order->bind(5, game.name).bind(6, std::string(game.name) + " " + service);
      // The one-in-six draw happens only for a running order, because && stops early for the
      // others.
      order->bind(7, std::to_string(amount)).bind(8, running && random.below(6) == 0 ? 1 : 0);
      order->bind(9, created);
      if (auto r = run_and_reset(order); !r)
        return r;
      std::string_view s(status);
      // The draws of the settlements that were made here once, so the orders after them keep
      // the data they always had; settlements now come from the settlements module.
      if (s == "COMPLETED" || s == "AFTER_SALE_PROCESSING") {
        // COMPLETED uses up two draws here and AFTER_SALE_PROCESSING one; the values are dropped,
        // but the number of draws must stay.
        if (s != "AFTER_SALE_PROCESSING")
          (void)random.below(5);
        (void)random.below(4);
      }
    }
    const char* topics[] = {"ORDER_COMPLETED", "SETTLEMENT_RELEASED", "NOTIFICATION_PUSH"};
    // 240 orders give 3 + 2 = 5 events, an hour apart; numbers 0 and 4 are DELIVERED, 1 to 3 DEAD.
    // Nothing is drawn here, so the loop does not disturb the modules' data.
    for (int i = 0; i < 3 + options.order_count / 100; ++i) {
      auto event =
          db.prepare("INSERT INTO outbox_events(topic, status, created_at) VALUES(?1, ?2, ?3)");
      if (!event)
        return std::unexpected(event.error());
      event->bind(1, topics[i % 3])
          .bind(2, i % 4 == 0 ? "DELIVERED" : "DEAD")
          .bind(3, base - int64_t{i} * 3'600'000);
      if (auto r = event->run(); !r)
        return std::unexpected(r.error());
    }
    // The domains' parts come after the orders, which keep their own draws.
    for (const auto& module : domain_modules()) {
      if (module.seed_demo == nullptr)
        continue;
      if (auto r = module.seed_demo(db, world); !r)
        return std::unexpected(std::string(module.name) + ": " + r.error());
    }
    // Written in the same transaction as the records, so the key is never stored without them.
    if (auto r = db.exec("INSERT INTO meta(key, value) VALUES('demo_seed', '1')"); !r)
      return r;
    if (auto r = tx.commit(); !r)
      return r;
  }
  // The pending administrator's invitation goes to the mail folder.
  if (auto r = auth.invite(db, invited_id, 7LL * 24 * 3600 * 1000); !r) {
    return std::unexpected("inviting the demo operator: " + r.error().message);
  }
  return {};
}

}  // namespace quvo::server
