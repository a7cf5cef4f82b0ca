#include <array>

#include "accounts/accounts.h"
#include "schema.h"

namespace quvo::server::accounts {
namespace {

// Roles that grant only some areas, so that refusals can be seen.
const std::vector<RoleSeed>& demo_roles() {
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
        "communication-center.manage", "after-sale.read", "after-sale.manage", "review.read",
        "review.manage", "owner.account.read", "notification-center.read"}},
      {"finance-approver",
       "财务复核",
       "资金类操作的第二审批人",
       {"settlement.read", "payment.read", "financial.dual-approve", "notification-center.read"}},
  };
  return roles;
}

struct AdminSeed {
  const char* email;
  const char* firstname;
  const char* lastname;
  const char* role;
};

constexpr std::array<AdminSeed, 4> kAdmins = {{
    {"dispatcher@quvo.local", "子轩", "王", "dispatcher"},
    {"service@quvo.local", "雨桐", "李", "customer-service"},
    {"finance@quvo.local", "佳琪", "赵", "finance-operator"},
    {"approver@quvo.local", "博文", "周", "finance-approver"},
}};

}  // namespace

std::vector<std::string> demo_administrator_emails() {
  std::vector<std::string> emails;
  for (const auto& admin : kAdmins)
    emails.emplace_back(admin.email);
  return emails;
}

namespace {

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
    auto hash = world.password_hashes.find(admin.email);
    if (hash == world.password_hashes.end())
      return std::unexpected(std::string("no password for the demo account ") + admin.email);
    insert->bind(4, hash->second).bind(5, world.days_ago(200));
    if (auto r = insert->run(); !r)
      return r;
    auto grant = db.prepare(
        "INSERT INTO admin_user_roles(user_id, role_id) SELECT ?1, id FROM roles WHERE code = ?2");
    if (!grant)
      return std::unexpected(grant.error());
    if (auto r = grant->bind(1, db.last_insert_id()).bind(2, admin.role).run(); !r)
      return r;
  }
  return {};
}

// The owner states the account page distinguishes, in turn, so each one is present.
enum class OwnerState { kActive, kBlocked, kLoginLocked, kTemporaryPassword, kLegacy, kCount };

DemoStep seed_owners(Database& db, DemoWorld& world, int count) {
  static constexpr std::array<std::string_view, 8> kNicknames = {"夜行者", "星河", "小鹿", "南风",
                                                                 "老猫",   "青柠", "北辰", "阿杰"};
  auto insert = db.prepare(
      "INSERT INTO owners(document_id, owner_no, nickname, phone, username, "
      "registration_channel, blocked, login_locked_until, must_change_password, "
      "temporary_password_expires_at, last_login_at, registered_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  for (int i = 0; i < count; ++i) {
    auto state = static_cast<OwnerState>(i % static_cast<int>(OwnerState::kCount));
    std::string owner_no = numbered("V", 100'000 + i);
    bool password_channel = state == OwnerState::kTemporaryPassword || i % 3 == 1;
    const char* channel = state == OwnerState::kLegacy ? "LEGACY"
                          : password_channel           ? "ACCOUNT_PASSWORD"
                                                       : "PHONE";
    int64_t registered = world.days_ago(720);
    if (!insert)
      return std::unexpected(insert.error());
    insert->bind(1, world.document_id()).bind(2, owner_no);
    insert->bind(3, std::string(world.random.pick(kNicknames)) + std::to_string(i));
    insert->bind(4, world.phone());
    insert->bind(
        5, password_channel ? std::optional<std::string>(numbered("owner", i)) : std::nullopt);
    insert->bind(6, channel).bind(7, state == OwnerState::kBlocked ? 1 : 0);
    if (state == OwnerState::kLoginLocked)
      insert->bind(8, DemoWorld::kBaseMs + 3'600'000);
    insert->bind(9, state == OwnerState::kTemporaryPassword ? 1 : 0);
    if (state == OwnerState::kTemporaryPassword)
      insert->bind(10, DemoWorld::kBaseMs + 86'400'000);
    insert->bind(11, registered + 86'400'000).bind(12, registered);
    if (auto r = run_and_reset(insert); !r)
      return r;
  }
  return {};
}

DemoStep seed_service_providers(Database& db, DemoWorld& world, int count) {
  static constexpr std::array<const char*, 5> kLevels = {"BRONZE", "SILVER", "GOLD", "PLATINUM",
                                                         "DIAMOND"};
  auto insert = db.prepare(
      "INSERT INTO service_providers(document_id, provider_no, username, display_name, bio, "
      "phone, level, growth_points, work_status, display_status, featured, blocked, "
      "must_change_password, created_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  for (int i = 0; i < count; ++i) {
    // Every combination of blocked, work and display status appears among the first eight.
    bool blocked = i % 8 >= 6;
    bool available = !blocked && i % 2 == 0;
    bool visible = blocked ? i % 8 == 6 : i % 4 < 2;
    std::string provider_no = numbered("D", 200'000 + i);
    if (!insert)
      return std::unexpected(insert.error());
    insert->bind(1, world.document_id()).bind(2, provider_no).bind(3, numbered("sp", i));
    insert->bind(4, world.person_name()).bind(5, "擅长上分与陪练，沟通耐心。");
    insert->bind(6, world.phone()).bind(7, kLevels[static_cast<size_t>(i) % kLevels.size()]);
    insert->bind(8, world.random.below(5000));
    insert->bind(9, available ? "AVAILABLE" : "PAUSED").bind(10, visible ? "VISIBLE" : "HIDDEN");
    insert->bind(11, i % 10 == 0 ? 1 : 0).bind(12, blocked ? 1 : 0);
    insert->bind(13, i % 9 == 4 ? 1 : 0).bind(14, world.days_ago(540));
    if (auto r = run_and_reset(insert); !r)
      return r;
  }
  return {};
}

}  // namespace

DemoStep seed_demo(Database& db, DemoWorld& world) {
  if (auto r = seed_administrators(db, world); !r)
    return r;
  if (auto r = seed_owners(db, world, std::max(60, world.order_count / 4)); !r)
    return r;
  // Over 100 providers, so the dispatch dialogs page through their options.
  return seed_service_providers(db, world, std::max(120, world.order_count / 6));
}

}  // namespace quvo::server::accounts
