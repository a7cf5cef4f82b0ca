// The system area's part of the demo world: an open dictionary in every item state,
// error-message overrides with history, announcements in every status, audit entries in every
// module (scaled by the seed's size) and a read-only and a publish-only role.
#include "audit.h"
#include "schema.h"
#include "system/announcements.h"
#include "system/system.h"

namespace quvo::server::system {
namespace {

// Each role is a code, a name, a description and its permission list. The first role that fails
// ends the seeding with its error.
DemoStep seed_roles(Database& db) {
  const RoleSeed roles[] = {
      {"system-readonly",
       "系统只读",
       "查看字典、错误提示、审计、接口加密与运维信息",
       {"dictionary.read", "error-message.read", "audit.read", "api-encryption.read", "user.read",
        "notification-center.read"}},
      {"announcement-publisher", "公告发布", "只管理公告", {"notification-center.publish"}},
  };
  for (const auto& role : roles) {
    if (auto r = seed_role(db, role); !r)
      return r;
  }
  return {};
}

// INSERT OR IGNORE leaves a row that conflicts with an existing one as it was, so seeding does not
// overwrite an edited dictionary or item that way.
DemoStep seed_open_dictionary(Database& db, DemoWorld& world) {
  if (auto r = db.exec(
          "INSERT OR IGNORE INTO dictionaries(code, name, description, audiences, status, "
          "sort_order, source, version) VALUES('GAME_SERVER_REGION', '游戏大区', "
          "'下单时选择的游戏大区', '[\"OWNER\",\"SERVICE_PROVIDER\",\"ADMIN\"]', 'ENABLED', 900, "
          "'CUSTOM', 3)");
      !r)
    return r;
  struct Item {
    const char* value;
    const char* label;
    const char* color;
    const char* status;
    const char* extra;
  };
  // Between them the items cover ENABLED, DISABLED and DRAFT, a missing colour, and extra data
  // both filled and empty. The extra column takes JSON text, so an item without data has {} and
  // not an empty string.
  static constexpr Item kItems[] = {
      {"EAST_CHINA", "华东大区", "#2563EB", "ENABLED", R"({"servers":["电信一区","电信二区"]})"},
      {"SOUTH_CHINA", "华南大区", "#16A34A", "ENABLED", "{}"},
      {"NORTH_CHINA", "华北大区", nullptr, "DISABLED", "{}"},
      {"OVERSEAS", "海外大区", "#D97706", "DRAFT", R"({"note":"待运营确认"})"},
  };
  int order = 0;
  for (const auto& item : kItems) {
    auto insert = db.prepare(
        "INSERT OR IGNORE INTO dictionary_items(code, value, label, color, selectable, sort_order, "
        "status, extra, version) VALUES('GAME_SERVER_REGION', ?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)");
    if (!insert)
      return std::unexpected(insert.error());
    insert->bind(1, item.value).bind(2, item.label);
    // A null colour has to become SQL NULL here, because building a std::string from a null
    // pointer is undefined.
    insert->bind(3, item.color ? std::optional<std::string>(item.color) : std::nullopt);
    // Only ENABLED items are selectable: the first two get 1, the disabled and the draft one 0.
    // The sort orders run 0, 10, 20, 30.
    insert->bind(4, std::string(item.status) == "ENABLED" ? 1 : 0).bind(5, order);
    insert->bind(6, item.status).bind(7, item.extra);
    order += 10;
    if (auto r = run_and_reset(insert); !r)
      return r;
  }
  (void)world;
  return {};
}

DemoStep seed_overrides(Database& db, int64_t at) {
  struct History {
    const char* key;
    const char* action;
    int version;
    const char* custom;  // nullptr after a reset
    const char* default_message;
    const char* reason;
  };
  // Entries of one key must stand in rising version order, since the later one overwrites the
  // state. A RESET has no custom text.
  static constexpr History kHistory[] = {
      {"file.not.found", "OVERRIDE", 2, "文件已被删除或移动，请重新上传", "文件不存在",
       "让用户知道下一步怎么做"},
      {"user.not.found", "OVERRIDE", 2, "未找到该管理员，请确认后重试", "管理员不存在",
       "统一提示口吻"},
      {"user.not.found", "RESET", 3, nullptr, "管理员不存在", "恢复统一的代码默认文案"},
  };
  int n = 0;
  for (const auto& h : kHistory) {
    // Counts from 1 and gives both the number and the time: the first entry is EMH00000001 at one
    // minute after `at`, the third EMH00000003 at three minutes.
    ++n;
    auto history = db.prepare(
        "INSERT OR IGNORE INTO error_message_history(history_no, message_key, action, version, "
        "updated_by_name, updated_at, custom_message, default_message, effective_message, reason, "
        "request_id) VALUES(printf('EMH%08d', ?1), ?2, ?3, ?4, '系统管理员', ?5, ?6, ?7, ?8, ?9, "
        "'demo-seed')");
    if (!history)
      return std::unexpected(history.error());
    history->bind(1, n).bind(2, h.key).bind(3, h.action).bind(4, h.version);
    history->bind(5, at + n * 60'000);
    history->bind(6, h.custom ? std::optional<std::string>(h.custom) : std::nullopt);
    // The effective message is what a user would see after this step: the custom text, or the
    // default once it has been reset.
    history->bind(7, h.default_message).bind(8, h.custom ? h.custom : h.default_message);
    history->bind(9, h.reason);
    if (auto r = run_and_reset(history); !r)
      return r;
    // The second user.not.found entry meets the row of the first and updates it: version 2 becomes
    // 3 and the custom text becomes NULL. A reset thus keeps its row, with the version and reason,
    // instead of deleting it.
    auto state = db.prepare(
        "INSERT INTO error_message_overrides(message_key, custom_message, version, "
        "updated_by_name, updated_at, reason) VALUES(?1, ?2, ?3, '系统管理员', ?4, ?5) "
        "ON CONFLICT(message_key) DO UPDATE SET custom_message = excluded.custom_message, "
        "version = excluded.version, updated_at = excluded.updated_at, reason = excluded.reason");
    if (!state)
      return std::unexpected(state.error());
    state->bind(1, h.key);
    state->bind(2, h.custom ? std::optional<std::string>(h.custom) : std::nullopt);
    state->bind(3, h.version).bind(4, at + n * 60'000).bind(5, h.reason);
    if (auto r = run_and_reset(state); !r)
      return r;
  }
  return {};
}

// Writes audit entries by cycling through the kinds, while remainders of the index vary the actor,
// business number and reason, so that combinations differ from one cycle to the next.
DemoStep seed_audit(Database& db, DemoWorld& world) {
  struct Kind {
    const char* module;
    const char* action;
    const char* label;
    const char* target_type;
  };
  static constexpr Kind kKinds[] = {
      {"CONFIGURATION", "CONFIGURATION_UPDATE", "修改配置域", "CONFIGURATION_DOMAIN"},
      {"SECURITY", "ADMIN_PASSWORD_RESET", "重置管理员密码", "ADMIN_USER"},
      {"RBAC", "ROLE_PERMISSIONS_UPDATE", "调整角色权限", "ROLE"},
      {"DICTIONARY", "DICTIONARY_ITEM_STATUS", "变更字典项状态", "DICTIONARY"},
      {"ORDER", "ORDER_REASSIGN", "订单改派", "ORDER"},
      {"PAYMENT", "PAYMENT_REFUND", "发起退款", "PAYMENT_ORDER"},
      {"SETTLEMENT", "SETTLEMENT_RELEASE", "释放结算", "SETTLEMENT"},
      {"CATALOG", "PACKAGE_UPDATE", "修改套餐", "PACKAGE"},
      {"ACCOUNT", "OWNER_BLOCK", "禁用老板账号", "OWNER"},
      {"NOTIFICATION", "ANNOUNCEMENT_PUBLISH", "发布公告", "ANNOUNCEMENT"},
      {"ERROR_MESSAGE", "ERROR_MESSAGE_OVERRIDE", "覆盖错误文案", "ERROR_MESSAGE"},
      {"API_ENCRYPTION", "API_ENCRYPTION_POLICY_UPDATE", "修改接口加密策略",
       "API_ENCRYPTION_POLICY"},
      {"SYSTEM", "OUTBOX_RETRY", "重试投递失败事件", "OUTBOX_EVENT"},
  };
  // At least one entry for each of the 13 kinds, however small the seed. With an order count of
  // 100 the index runs to 99, and 99 % 13 = 8 makes the last one an ACCOUNT entry.
  int count = std::max(static_cast<int>(std::size(kKinds)), world.order_count);
  for (int i = 0; i < count; ++i) {
    const Kind& kind = kKinds[i % std::size(kKinds)];
    // Entries 4, 9, 14 and so on are the system's own: their actor id, name and account stay at
    // the defaults of AuditContext.
    bool system = i % 5 == 4;
    AuditContext ctx;
    if (!system) {
      // The people's entries share actor id 1 but take their names from the demo world and their
      // accounts from ops0 to ops6.
      ctx.actor_id = 1;
      ctx.actor_name = world.person_name();
      ctx.account = "ops" + std::to_string(i % 7) + "@quvo.local";
    }
    // Seeded history came from no request.
    ctx.at_ms = world.days_ago(90);
    // record_audit writes through a Transaction, so each entry opens one and commits it before the
    // next begins.
    Transaction tx(db);
    // Every third entry, from 0, has no business number and every fourth no reason; entry 12 lacks
    // both, entry 1 has both. The two snapshots differ in status and version, share orderId, and
    // contactPhone appears only in the second.
    AuditEntry entry{
        .module = kind.module,
        .action = kind.action,
        .action_label = kind.label,
        .target = {.type = kind.target_type,
                   .label = kind.label,
                   .business_no = i % 3 == 0 ? "" : numbered("QV", 10'000'000 + i),
                   .document_id = world.document_id()},
        .reason = i % 4 == 0 ? "" : "例行运营调整",
        .before = {{"status", "BEFORE"}, {"version", 1}, {"orderId", i}},
        .after = {
            {"status", "AFTER"}, {"version", 2}, {"orderId", i}, {"contactPhone", world.phone()}}};
    // The audit error is a structured one, while a demo step reports plain text, so only its
    // message is passed on.
    if (auto r = record_audit(ctx, tx, entry); !r)
      return std::unexpected(r.error().message);
    if (auto r = tx.commit(); !r)
      return r;
  }
  return {};
}

}  // namespace

// Runs the parts in turn and stops at the first error. The overrides start from 86,400,000 ms, one
// day, before the base time, so their entries fall one to three minutes after that point;
// announcements use the base time itself.
DemoStep seed_demo(Database& db, DemoWorld& world) {
  if (auto r = seed_roles(db); !r)
    return r;
  if (auto r = seed_open_dictionary(db, world); !r)
    return r;
  if (auto r = seed_overrides(db, DemoWorld::kBaseMs - 86'400'000); !r)
    return r;
  if (auto r = seed_demo_announcements(db, DemoWorld::kBaseMs); !r)
    return r;
  return seed_audit(db, world);
}

}  // namespace quvo::server::system
