/*
 * Fills the database with demo administrators, owners and service providers, together with the
 * orders, pictures and reserved numbers shown beside them. seed_demo runs the steps in a fixed
 * sequence and stops at the first error, which travels up as a DemoStep. The steps share one
 * DemoWorld, which hands out ids, names, phones and dates and carries the password hashes. Later
 * steps find people again by computed numbers, owner i under 100'000 + i and provider i under
 * 200'000 + i, so that numbering must stay the same everywhere. Account states follow from the row
 * index, so every run shows the same mix.
 */
#include <array>

#include "accounts/accounts.h"
#include "accounts/accounts_rules.h"
#include "accounts/provider_growth.h"
#include "demo_seed.h"
#include "file_store.h"
#include "png_writer.h"
#include "schema.h"

namespace quvo::server::accounts {
namespace {

// Roles that grant only some areas, so that refusals can be seen.
const std::vector<RoleSeed>& demo_roles() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Keys are spelled as in the permission catalogue of accounts_rules.cpp. The codes are
  // looked up again by text in kAdmins and in the SQL below, so a renamed role has to change there
  // too.
  static const std::vector<RoleSeed> roles = {
      {"dispatcher",
       "派单调度",
       "派单、改派与协作",
       {"order.read", "order.monitor", "assignment.manage", "assignment.reassignment.manage",
        "progress.correct", "progress.report-on-behalf", "communication-center.read",
        "notification-center.read"}},
      {"customer-service",
       "客服专员",
       "沟通、售后与评价",
       {"order.read", "order.sensitive.read", "communication-center.read",
        "communication-center.reply", "communication-center.assign", "communication-center.manage",
        "after-sale.read", "after-sale.manage", "after-sale.refund-preview",
        "after-sale.refund-decision", "review.read", "review.moderate", "owner.read", "user.read",
        "notification-center.read"}},
      // The first review and the arbitration are separate duties, each with its own people.
      {"completion-reviewer",
       "完工初验",
       "初验打手提交的完工申请",
       {"order.read", "order.sensitive.read", "acceptance.manage", "communication-center.read",
        "notification-center.read"}},
      {"acceptance-arbitrator",
       "验收仲裁",
       "裁定老板的验收异议",
       {"order.read", "order.sensitive.read", "acceptance.manage", "communication-center.read",
        "notification-center.read"}},
      {"finance-approver",
       "财务复核",
       "资金类操作的第二审批人",
       {"settlement.read", "payment.read", "payment.credential.manage", "financial.dual-approve",
        "after-sale.read", "notification-center.read", "withdrawal.read"}},
      // Held by nobody, so it can be deleted.
      {"campaign-operator",
       "活动运营",
       "素材与通知公告",
       {"material-library.read", "material-library.manage", "notification-center.read",
        "notification-center.publish"}},
      {"configuration-editor",
       "配置维护",
       "查看商品目录与文件通知配置，维护履约、评价、通讯与运维配置",
       {"configuration.catalog.read", "configuration.file-notification.read",
        "configuration.order-fulfillment.manage", "configuration.service-provider-review.manage",
        "configuration.communication-support.manage",
        "configuration.operations-governance.manage"}},
      {"payment-configuration",
       "支付配置",
       "只维护支付与结算配置",
       {"configuration.payment-settlement.manage"}},
      {"readiness-viewer", "就绪巡检", "只查看依赖就绪状态", {"configuration.readiness.read"}},
  };
  return roles;
}

// An active account with a password of its own. The role is only a code; it is resolved against
// the roles table when the grant is inserted.
struct AdminSeed {
  const char* email;
  const char* firstname;
  const char* lastname;
  const char* role;
};

// The array size has to equal the number of rows. A larger size would compile and leave null
// pointers at the end, which demo_administrator_emails would then try to turn into strings.
constexpr std::array<AdminSeed, 9> kAdmins = {{
    {"dispatcher@quvo.local", "子轩", "王", "dispatcher"},
    {"service@quvo.local", "雨桐", "李", "customer-service"},
    {"finance@quvo.local", "佳琪", "赵", "finance-operator"},
    {"approver@quvo.local", "博文", "周", "finance-approver"},
    {"config@quvo.local", "思远", "陈", "configuration-editor"},
    {"payconfig@quvo.local", "可欣", "孙", "payment-configuration"},
    {"readiness@quvo.local", "浩然", "吴", "readiness-viewer"},
    {"reviewer@quvo.local", "晓雨", "林", "completion-reviewer"},
    {"arbitrator@quvo.local", "一诺", "徐", "acceptance-arbitrator"},
}};

}  // namespace

// Lists the addresses for which seed_administrators expects an entry in world.password_hashes.
// Reading them from kAdmins keeps the two in step when an account is added.
std::vector<std::string> demo_administrator_emails() {
  std::vector<std::string> emails;
  for (const auto& admin : kAdmins)
    emails.emplace_back(admin.email);
  return emails;
}

namespace {

// Invited administrators whose invitation ran out or was revoked, and one switched off.
DemoStep seed_administrator_states(Database& db, DemoWorld& world) {
  struct Seed {
    const char* email;
    const char* firstname;
    // Decides which rows follow the account: EXPIRED gets a lapsed token, REVOKED a used token and
    // a revocation row, DISABLED a password hash and no token.
    const char* state;
  };
  static constexpr Seed kSeeds[] = {{"expired-invite@quvo.local", "浩然", "EXPIRED"},
                                    {"revoked-invite@quvo.local", "梓涵", "REVOKED"},
                                    {"disabled@quvo.local", "一鸣", "DISABLED"}};
  for (const auto& seed : kSeeds) {
    // Copied into a string so that the comparisons below compare text; == on two const char
    // pointers would compare addresses.
    std::string state = seed.state;
    auto insert = db.prepare(
        "INSERT INTO admin_users(email, firstname, lastname, password_hash, is_active, "
        "created_at, updated_at) VALUES(?1, ?2, '吴', ?3, 0, ?4, ?4)");
    if (!insert)
      return std::unexpected(insert.error());
    // The switched-off account had a password nobody knows; the invitations keep no token.
    insert->bind(1, seed.email).bind(2, seed.firstname);
    // Only the disabled account gets a hash, made from a generated password that is dropped at
    // once. Both invitation rows store NULL here.
    insert->bind(
        3, state == "DISABLED" ? std::optional(hash_password(generate_password())) : std::nullopt);
    insert->bind(4, world.days_ago(30));
    if (auto r = insert->run(); !r)
      return r;
    // Read straight after the account insert, because the inserts that follow can change the last
    // id while the grant, the token and the revocation all need this one.
    int64_t id = db.last_insert_id();
    // The role id comes from a SELECT, so a missing customer-service role would insert no row and
    // raise no error. That is why seed_administrators, which creates the role, has to run first.
    auto grant = db.prepare(
        "INSERT INTO admin_user_roles(user_id, role_id) SELECT ?1, id FROM roles WHERE code = "
        "'customer-service'");
    if (!grant)
      return std::unexpected(grant.error());
    if (auto r = grant->bind(1, id).run(); !r)
      return r;
    // A disabled account is not an invitation, so it gets neither a token nor a revocation.
    if (state == "DISABLED")
      continue;
    auto token = db.prepare(
        "INSERT INTO one_time_tokens(token_hash, purpose, user_id, expires_at, used_at) "
        "VALUES(?1, 'invitation', ?2, ?3, ?4)");
    if (!token)
      return std::unexpected(token.error());
    // A fresh document id fills the hash column, so no usable token text exists for the row. The
    // expiry lies one day (86'400'000 ms) before the base time, for both invitations.
    token->bind(1, world.document_id()).bind(2, id).bind(3, DemoWorld::kBaseMs - 86'400'000);
    // Marking the token as used is what separates the revoked invitation from the one that merely
    // ran out, whose used_at stays NULL.
    token->bind(
        4, state == "REVOKED" ? std::optional(std::to_string(DemoWorld::kBaseMs)) : std::nullopt);
    if (auto r = token->run(); !r)
      return r;
    if (state == "REVOKED") {
      auto revoke = db.prepare(
          "INSERT INTO admin_invitation_revocations(user_id, revoked_at) VALUES(?1, ?2)");
      if (!revoke)
        return std::unexpected(revoke.error());
      if (auto r = revoke->bind(1, id).bind(2, DemoWorld::kBaseMs).run(); !r)
        return r;
    }
  }
  // Custom roles carry their change time; the referral module is switched off.
  if (auto r = db.exec(
          "INSERT OR IGNORE INTO role_records(role_id, updated_at) SELECT id, " +
          std::to_string(DemoWorld::kBaseMs) +
          " FROM roles WHERE code IN ('dispatcher', 'customer-service', 'finance-approver', "
          "'campaign-operator')");
      !r)
    return r;
  // REPLACE overwrites a module row that is already there, while the role records above leave an
  // existing row as it is.
  return db.exec(
      "INSERT OR REPLACE INTO admin_permission_modules(module, enabled) VALUES('referral', 0)");
}

// Creates the roles before the accounts, since each grant looks its role up by code. The first
// failure ends the step, and rows written until then are not undone here.
DemoStep seed_administrators(Database& db, DemoWorld& world) {
  for (const auto& role : demo_roles()) {
    if (auto r = seed_role(db, role); !r)
      return r;
  }
  for (const auto& admin : kAdmins) {
    auto insert = db.prepare(
        "INSERT INTO admin_users(email, firstname, lastname, password_hash, is_active, "
        "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, 1, ?5, ?5)");
    if (!insert)
      return std::unexpected(insert.error());
    insert->bind(1, admin.email).bind(2, admin.firstname).bind(3, admin.lastname);
    // Hashes are prepared outside and keyed by email. A missing one is an error rather than a NULL
    // hash, so a demo account without a working password cannot slip in.
    auto hash = world.password_hashes.find(admin.email);
    if (hash == world.password_hashes.end())
      return std::unexpected(std::string("no password for the demo account ") + admin.email);
    insert->bind(4, hash->second).bind(5, world.days_ago(200));
    if (auto r = insert->run(); !r)
      return r;
    // finance-operator is not among demo_roles, so its row must already be in the table. A code
    // without a row would leave the administrator with no role and report nothing.
    auto grant = db.prepare(
        "INSERT INTO admin_user_roles(user_id, role_id) SELECT ?1, id FROM roles WHERE code = ?2");
    if (!grant)
      return std::unexpected(grant.error());
    // The grant is prepared but not yet run at this point, so the last id is still that of the
    // account.
    if (auto r = grant->bind(1, db.last_insert_id()).bind(2, admin.role).run(); !r)
      return r;
  }
  return {};
}

// The owner states the account page distinguishes, in turn, so each one is present.
enum class OwnerState {
  kActive,
  kBlocked,
  kLoginLocked,
  kTemporaryPassword,
  kLegacy,
  kExpiredTemporaryPassword,
  kTemporaryPasswordWithoutExpiry,
  // Stays last: its value is the number of states above it, and seed_owners uses it as the modulus
  // for dealing them out.
  kCount
};

// Five years of 365 days after the base time, 157'680'000'000 ms. The LL suffix makes the product
// 64-bit, as it would not fit in 32 bits.
constexpr int64_t kStillAhead = DemoWorld::kBaseMs + 5LL * 365 * 86'400'000;

DemoStep seed_owners(Database& db, DemoWorld& world, int count) {
  static constexpr std::array<std::string_view, 8> kNicknames = {"夜行者", "星河", "小鹿", "南风",
                                                                 "老猫",   "青柠", "北辰", "阿杰"};
  auto insert = db.prepare(
      "INSERT INTO owners(document_id, owner_no, nickname, phone, username, "
      "registration_channel, blocked, login_locked_until, must_change_password, "
      "temporary_password_expires_at, last_login_at, registered_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  for (int i = 0; i < count; ++i) {
    // The states repeat every seven owners: 0 is active, 1 blocked, 2 login-locked, 6 has a
    // temporary password without expiry, and 7 is active again.
    auto state = static_cast<OwnerState>(i % static_cast<int>(OwnerState::kCount));
    std::string owner_no = numbered("V", 100'000 + i);
    bool forced = state == OwnerState::kTemporaryPassword ||
                  state == OwnerState::kExpiredTemporaryPassword ||
                  state == OwnerState::kTemporaryPasswordWithoutExpiry;
    // A forced password change makes sense only for an account that signs in with a password, so
    // those states always take this channel. Otherwise every third owner does, starting with 1, 4
    // and 7.
    bool password_channel = forced || i % 3 == 1;
    // LEGACY wins over the password channel. Owner 4 is in the legacy state and also has 4 % 3 ==
    // 1, so it is stored as LEGACY and still gets a username.
    const char* channel = state == OwnerState::kLegacy ? "LEGACY"
                          : password_channel           ? "ACCOUNT_PASSWORD"
                                                       : "PHONE";
    // Kept in a variable because the last login is derived from it below and must not fall before
    // the registration.
    int64_t registered = world.days_ago(720);
    // The statement is prepared once before the loop, and a failure to prepare it is reported here
    // on the first row.
    if (!insert)
      return std::unexpected(insert.error());
    insert->bind(1, world.document_id()).bind(2, owner_no);
    insert->bind(3, std::string(world.random.pick(kNicknames)) + std::to_string(i));
    // Every fourth owner has no phone bound.
    insert->bind(4, i % 4 == 3 ? std::nullopt : std::optional(world.phone()));
    insert->bind(
        5, password_channel ? std::optional<std::string>(numbered("owner", i)) : std::nullopt);
    insert->bind(6, channel).bind(7, state == OwnerState::kBlocked ? 1 : 0);
    // Locks and expiries meant to lie ahead stay ahead of a real clock for years, since the
    // world is dated before a fixed day.
    if (state == OwnerState::kLoginLocked)
      insert->bind(8, kStillAhead);
    insert->bind(9, forced ? 1 : 0);
    // Only two of the three temporary-password states bind an expiry. The third binds none, which
    // is the case it stands for, so rows rely on run_and_reset not carrying the previous row's
    // value over.
    if (state == OwnerState::kTemporaryPassword)
      insert->bind(10, kStillAhead);
    if (state == OwnerState::kExpiredTemporaryPassword)
      insert->bind(10, DemoWorld::kBaseMs - 86'400'000);
    // The last login is set exactly one day after registration.
    insert->bind(11, registered + 86'400'000).bind(12, registered);
    if (auto r = run_and_reset(insert); !r)
      return r;
  }
  return {};
}

// A plain portrait: a light head and shoulders on a coloured ground.
std::string avatar_png(int variant) {
  static constexpr std::array<std::array<int, 3>, 6> kGrounds = {{{{37, 99, 235}},
                                                                  {{5, 150, 105}},
                                                                  {{217, 119, 6}},
                                                                  {{190, 24, 93}},
                                                                  {{79, 70, 229}},
                                                                  {{13, 148, 136}}}};
  // The variant wraps around the six grounds, so variant 7 has the colour of variant 1. The cast
  // expects a variant of zero or more.
  const auto& ground = kGrounds[static_cast<size_t>(variant) % kGrounds.size()];
  constexpr int kSize = 128;
  std::string rgb;
  rgb.reserve(kSize * kSize * 3);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Offsets from the two centres: the head at (64, 50) and the shoulders at (64, 130). The
      // second centre lies below the last row, 127, so only the upper part of that shape is drawn.
      int hx = x - 64, hy = y - 50, sx = x - 64, sy = y - 130;
      bool head = hx * hx + hy * hy <= 22 * 22;
      // An ellipse with half-axes 46 across and 40 down, multiplied out to stay in whole numbers.
      // It begins at row 90, while the head, with radius 22, ends at row 72, which leaves a strip
      // of ground between them.
      bool shoulders = sx * sx * 40 * 40 + sy * sy * 46 * 46 <= 46 * 46 * 40 * 40;
      // Inside the figure each channel moves three quarters of the way to white: 37 becomes 37 +
      // 218 * 3 / 4 = 200. The three bytes are appended row by row in the order red, green, blue.
      for (int c : ground)
        rgb += static_cast<char>(head || shoulders ? c + (255 - c) * 3 / 4 : c);
    }
  }
  return encode_rgb_png(kSize, kSize, rgb);
}

// Every third of the first sixty owners has a profile picture, so lists and sheets show pictures
// beside initials. The file ids come from a source of their own, so the rest of the world is
// drawn as before; without a data folder there is nowhere to keep the files.
DemoStep seed_owner_avatars(Database& db, const DemoWorld& world) {
  if (world.data_dir.empty())
    return {};
  auto files = FileStore::open(world.data_dir);
  if (!files)
    return std::unexpected(files.error());
  // The one type accepted for these uploads, with a limit of 10 MiB.
  static constexpr UploadType kPng[] = {{"image/png", 10 << 20}};
  DemoWorld ids;
  ids.random = DemoRandom{DemoWorld::kSeed ^ 0xA5A7A2ULL};
  // Covers owners 0, 3 and so on up to 57, twenty in all. seed_demo creates at least 60 owners, so
  // each number exists.
  for (int i = 0; i < 60; i += 3) {
    std::string owner_no = numbered("V", 100'000 + i);
    auto stored = files->put(db, avatar_png(i / 3), owner_no + ".png", "image/png",
                             "PROFILE_AVATAR", std::nullopt, kPng);
    if (!stored)
      return std::unexpected(stored.error().message);
    std::string document = ids.document_id();
    // put has already stored the file under its own id and time. Both are replaced so that they
    // come from the fixed seed and base time and are the same on every run.
    auto rename =
        db.prepare("UPDATE stored_files SET document_id = ?2, created_at = ?3 WHERE id = ?1");
    if (!rename)
      return std::unexpected(rename.error());
    if (auto r = rename->bind(1, stored->id).bind(2, document).bind(3, DemoWorld::kBaseMs).run();
        !r)
      return r;
    // The picture is linked by the new document id, so the rename has to come first. An owner who
    // already has a security row keeps its other columns, as only the avatar is updated.
    auto link = db.prepare(
        "INSERT INTO owner_security(owner_id, avatar_file_id) SELECT id, ?2 FROM owners WHERE "
        "owner_no = ?1 ON CONFLICT(owner_id) DO UPDATE SET avatar_file_id = "
        "excluded.avatar_file_id");
    if (!link)
      return std::unexpected(link.error());
    if (auto r = link->bind(1, owner_no).bind(2, document).run(); !r)
      return r;
  }
  return {};
}

// Writes count providers in the same way as seed_owners, with flags taken from the index. Level
// and points are only starting values here, which is why seed_growth_ledgers has to follow.
DemoStep seed_service_providers(Database& db, DemoWorld& world, int count) {
  auto insert = db.prepare(
      "INSERT INTO service_providers(document_id, provider_no, username, display_name, bio, "
      "phone, level, growth_points, work_status, display_status, featured, blocked, "
      "must_change_password, created_at, level_protected_until) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
  for (int i = 0; i < count; ++i) {
    // Every combination of blocked, work and display status appears among the first eight.
    bool blocked = i % 8 >= 6;
    // A blocked provider is always paused here; among the others the even indexes are available.
    // Indexes 0 and 2 are therefore available, and seed_provider_orders counts on that.
    bool available = !blocked && i % 2 == 0;
    // In each group of eight, 0, 1, 4 and 5 are visible and 2 and 3 hidden. Of the two blocked
    // ones, 6 is visible and 7 hidden.
    bool visible = blocked ? i % 8 == 6 : i % 4 < 2;
    std::string provider_no = numbered("D", 200'000 + i);
    if (!insert)
      return std::unexpected(insert.error());
    insert->bind(1, world.document_id()).bind(2, provider_no).bind(3, numbered("sp", i));
    insert->bind(4, world.person_name()).bind(5, "擅长上分与陪练，沟通耐心。");
    // Levels and points come from the growth ledger seeded next; the draw stays, so the
    // records after keep their values.
    insert->bind(6, world.phone()).bind(7, "BRONZE").bind(8, int64_t{0});
    world.random.below(5000);
    insert->bind(9, available ? "AVAILABLE" : "PAUSED").bind(10, visible ? "VISIBLE" : "HIDDEN");
    insert->bind(11, i % 10 == 0 ? 1 : 0).bind(12, blocked ? 1 : 0);
    // The password-change flag falls on 4, 13, 22 and so on, a cycle of nine that drifts against
    // the cycle of eight above and so meets different states.
    insert->bind(13, i % 9 == 4 ? 1 : 0).bind(14, world.days_ago(540));
    insert->bind(15, nullptr);
    if (auto r = run_and_reset(insert); !r)
      return r;
  }
  return {};
}

// Orders in progress and finished ones under the first two available providers' numbers; the
// orders' part of the demo world later gives every order its own lead and number.
DemoStep seed_provider_orders(Database& db, DemoWorld& world) {
  static constexpr std::array<const char*, 5> kStatuses = {
      "IN_PROGRESS", "WAITING_START", "PENDING_OWNER_ACCEPTANCE", "COMPLETED", "COMPLETED"};
  auto order = db.prepare(
      "INSERT INTO orders(order_no, status, owner_no, service_provider_no, game_name, title, "
      "amount_minor, created_at) VALUES(?1, ?2, ?3, ?4, '英雄联盟', '英雄联盟 排位陪玩', ?5, ?6)");
  int n = 0;
  // Indexes from seed_service_providers, not database ids. Each of the two gets all five orders.
  for (int provider : {0, 2}) {
    for (const char* status : kStatuses) {
      if (!order)
        return std::unexpected(order.error());
      // n goes up before its first use and then feeds the order number, the owner and the amount.
      // The first order is QV81000001, for owner 100'011 at 6900 minor units; the tenth belongs to
      // owner 100'020.
      order->bind(1, "QV8" + std::to_string(1'000'000 + ++n)).bind(2, status);
      order->bind(3, numbered("V", 100'010 + n)).bind(4, numbered("D", 200'000 + provider));
      order->bind(5, std::to_string(6'800 + n * 100)).bind(6, world.days_ago(30));
      if (auto r = run_and_reset(order); !r)
        return r;
    }
  }
  return {};
}

// Orders of the first owners across all sixteen statuses, so the owner sheet has statistics;
// the seed's other orders fall on owners at random.
DemoStep seed_owner_orders(Database& db, DemoWorld& world) {
  auto order = db.prepare(
      "INSERT INTO orders(order_no, status, owner_no, service_provider_no, game_name, title, "
      "amount_minor, created_at) VALUES(?1, ?2, ?3, NULL, '王者荣耀', '王者荣耀 巅峰赛代练', ?4, "
      "?5)");
  int n = 0;
  for (int owner = 0; owner < 4; ++owner) {
    for (auto status : order_statuses()) {
      // n also counts the skipped orders. Owner 0 misses the statuses at 2, 5, 8 and so on, owner
      // 1 those at 0, 3, 6 and owner 2 those at 1, 4, 7, so their statistics differ while each
      // status still appears. Reordering the status table changes who misses what.
      if ((n++ + owner) % 3 == 2)
        continue;
      if (!order)
        return std::unexpected(order.error());
      // The QV9 prefix keeps these numbers apart from the QV8 ones of seed_provider_orders.
      // Skipped values of n leave gaps in the series.
      order->bind(1, "QV9" + std::to_string(1'000'000 + n)).bind(2, status);
      order->bind(3, numbered("V", 100'000 + owner)).bind(4, std::to_string(9'900 + n * 100));
      order->bind(5, world.days_ago(60));
      if (auto r = run_and_reset(order); !r)
        return r;
    }
  }
  return {};
}

// Numbers held back from the automatic pool, for the number-change dialogs.
DemoStep seed_reserved_numbers(Database& db) {
  // IGNORE lets a number already in the pool keep its present state instead of failing the step.
  return db.exec(
      "INSERT OR IGNORE INTO business_number_pool(number, kind, state, changed_at) VALUES "
      "('V88888', 'OWNER', 'RESERVED', " +
      std::to_string(DemoWorld::kBaseMs) +
      "), "
      "('V66666', 'OWNER', 'RESERVED', " +
      std::to_string(DemoWorld::kBaseMs) +
      "), "
      "('V99999', 'OWNER', 'RESERVED', " +
      std::to_string(DemoWorld::kBaseMs) +
      "), "
      "('D88888', 'SERVICE_PROVIDER', 'RESERVED', " +
      std::to_string(DemoWorld::kBaseMs) +
      "), "
      "('D66666', 'SERVICE_PROVIDER', 'RESERVED', " +
      std::to_string(DemoWorld::kBaseMs) + ")");
}

}  // namespace

// The order matters: roles before grants, owners before their pictures, providers before their
// growth. The steps also draw from the same world, so moving one changes the data of those after
// it. No transaction is opened here, so undoing a partial seed is up to the caller.
DemoStep seed_demo(Database& db, DemoWorld& world) {
  if (auto r = seed_administrators(db, world); !r)
    return r;
  if (auto r = seed_administrator_states(db, world); !r)
    return r;
  // One owner for every four orders, but at least 60, which the picture step needs. With 1'200
  // orders there are 300 owners.
  if (auto r = seed_owners(db, world, std::max(60, world.order_count / 4)); !r)
    return r;
  if (auto r = seed_owner_orders(db, world); !r)
    return r;
  if (auto r = seed_owner_avatars(db, world); !r)
    return r;
  if (auto r = seed_reserved_numbers(db); !r)
    return r;
  // Over 100 providers, so the dispatch dialogs page through their options.
  int providers = std::max(120, world.order_count / 6);
  if (auto r = seed_service_providers(db, world, providers); !r)
    return r;
  // Fills in the levels and points that the provider rows left at BRONZE and 0. It gets the same
  // provider count as the step before, so both cover the same numbers.
  if (auto r = seed_growth_ledgers(db, providers, DemoWorld::kBaseMs + 3LL * 365 * 86'400'000); !r)
    return r;
  return seed_provider_orders(db, world);
}

}  // namespace quvo::server::accounts
