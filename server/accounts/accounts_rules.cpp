/*
 * Holds the accounts rules that need no database: the permission catalogue, administrator states,
 * order stages, name and email checks, and the search for contact details in free text. Fixed
 * tables drive the first half, and the lookups either scan them or return views into them, so
 * those results stay valid for the whole run. Functions take plain values and return a verdict,
 * leaving the loading of data and the answer to the caller. The table order is part of the
 * behaviour, since permission keys and order statuses are returned in it.
 */
#include "accounts/accounts_rules.h"

#include <algorithm>
#include <array>

namespace quvo::server::accounts {
namespace {

// Each row holds a key, a title, a description and a group. The spelling of keys carries meaning:
// the part before the first full stop is the module, and a key ending in .manage is paired with
// the one ending in .read. Row order is the order in which normalize_permission_keys returns keys.
constexpr PermissionEntry kCatalogue[] = {
    {"order.read", "查看订单", "查看订单列表、详情与订单统计", "订单管理"},
    {"order.sensitive.read", "查看订单敏感信息", "查看订单中的完整联系方式等敏感字段", "订单管理"},
    {"order.export", "导出订单", "按筛选条件导出订单表格", "订单管理"},
    {"order.monitor", "订单监控", "查看派单与履约监控面板", "订单管理"},
    {"assignment.manage", "派单管理", "派单、改派与协作请求处理", "派单与改派"},
    {"assignment.reassignment.manage", "改派申请处理", "处理老板发起的改派申请", "派单与改派"},
    {"assignment.change.force", "强制更换打手", "必要时强制更换订单的接单打手", "派单与改派"},
    {"quote.manage", "报价管理", "为待报价订单出具报价", "报价与履约"},
    {"quote.price.manage", "报价改价", "调整已出具报价的价格", "报价与履约"},
    {"progress.correct", "进度更正", "更正订单的履约进度记录", "报价与履约"},
    {"progress.report-on-behalf", "代报进度", "代替打手上报履约进度", "报价与履约"},
    {"acceptance.manage", "验收与仲裁", "处理老板验收与验收仲裁", "报价与履约"},
    {"after-sale.read", "查看售后", "查看售后工单与退款方案", "售后与评价"},
    {"after-sale.manage", "售后处理", "受理与处理售后工单", "售后与评价"},
    {"after-sale.refund-preview", "退款预览", "预览售后退款方案", "售后与评价"},
    {"after-sale.refund-decision", "退款决定", "对售后退款方案作出决定", "售后与评价"},
    {"review.read", "查看评价", "查看订单评价与申诉", "售后与评价"},
    {"review.moderate", "评价审核", "审核评价与处理申诉", "售后与评价"},
    {"review.window.reset", "重置评价窗口", "重新开放订单的评价窗口", "售后与评价"},
    {"communication-center.read", "查看沟通中心", "查看订单会话队列与消息", "沟通中心"},
    {"communication-center.reply", "回复会话", "在订单会话中回复消息", "沟通中心"},
    {"communication-center.assign", "分配会话", "分配与转交订单会话", "沟通中心"},
    {"communication-center.manage", "沟通中心管理", "关闭、重开与管理订单会话", "沟通中心"},
    {"settlement.read", "查看结算", "查看打手劳务与推荐佣金结算", "结算中心"},
    {"settlement.manage", "结算管理", "处理结算记录与结算批次", "结算中心"},
    {"settlement.freeze.manage", "结算冻结", "冻结与解冻结算记录", "结算中心"},
    {"settlement.export", "导出结算", "导出结算记录表格", "结算中心"},
    {"payment.read", "查看支付与资金", "查看支付单、钱包与资金流水", "支付中心"},
    {"payment.manage", "支付管理", "处理支付单与资金账户", "支付中心"},
    {"payment.transfer", "资金划转", "发起资金划转", "支付中心"},
    {"payment.credential.manage", "支付密码管理", "设置与重置本人的支付密码", "支付中心"},
    {"withdrawal.read", "查看提现", "查看提现申请", "支付中心"},
    {"withdrawal.approve", "提现审批", "审批提现申请", "支付中心"},
    {"financial.dual-approve", "财务二次审批", "作为第二审批人复核资金类操作", "支付中心"},
    {"commission-rate.read", "查看佣金方案", "查看佣金方案与打手绑定", "支付中心"},
    {"commission-rate.manage", "佣金方案管理", "维护佣金方案与打手绑定", "支付中心"},
    {"referral.read", "查看分销推荐", "查看推荐计划、关系与首单佣金", "分销推荐"},
    {"referral.manage", "分销推荐管理", "维护推荐计划与推荐关系", "分销推荐"},
    {"referral.correct", "推荐关系更正", "更正错误的推荐关系", "分销推荐"},
    {"catalog.read", "查看商品目录", "查看游戏、服务类型与套餐", "商品目录"},
    {"catalog.manage", "商品目录管理", "维护游戏、属性结构、服务类型与套餐", "商品目录"},
    {"material-library.read", "查看素材库", "查看素材库文件", "商品目录"},
    {"material-library.manage", "素材库管理", "上传与维护素材库文件", "商品目录"},
    {"user.read", "查看账号", "查看管理员、老板与打手账号", "账号管理"},
    {"user.manage", "管理员账号管理", "邀请、启停与维护管理员账号", "账号管理"},
    {"owner.read", "查看老板账号", "查看老板资料与账号状态", "账号管理"},
    {"owner.manage", "老板账号管理", "维护老板账号", "账号管理"},
    {"owner.profile.manage", "修改老板资料", "修改老板昵称与头像", "账号管理"},
    {"owner.account.manage", "老板账号安全", "撤销老板会话、禁用与恢复老板账号", "账号管理"},
    {"owner.password.reset", "重置老板密码", "为老板生成一次性临时密码", "账号管理"},
    {"service-provider.read", "查看打手账号", "查看打手资料、能力与业绩", "账号管理"},
    {"service-provider.manage", "打手账号管理", "创建与维护打手账号", "账号管理"},
    {"service-provider.growth.manage", "打手成长值管理", "调整打手成长值与重算等级", "账号管理"},
    {"configuration.infrastructure.read", "查看基础设施配置", "查看基础设施配置域", "配置中心"},
    {"configuration.infrastructure.manage", "管理基础设施配置", "修改基础设施配置域", "配置中心"},
    {"configuration.content-risk.read", "查看内容风控配置", "查看内容风控配置域", "配置中心"},
    {"configuration.content-risk.manage", "管理内容风控配置", "修改内容风控配置域", "配置中心"},
    {"configuration.catalog.read", "查看商品目录配置", "查看商品目录配置域", "配置中心"},
    {"configuration.catalog.manage", "管理商品目录配置", "修改商品目录配置域", "配置中心"},
    {"configuration.security-account.read", "查看安全与账号配置", "查看安全与账号配置域",
     "配置中心"},
    {"configuration.security-account.manage", "管理安全与账号配置", "修改安全与账号配置域",
     "配置中心"},
    {"configuration.referral-marketing.read", "查看分销营销配置", "查看分销营销配置域", "配置中心"},
    {"configuration.referral-marketing.manage", "管理分销营销配置", "修改分销营销配置域",
     "配置中心"},
    {"configuration.payment-settlement.read", "查看支付结算配置", "查看支付结算配置域", "配置中心"},
    {"configuration.payment-settlement.manage", "管理支付结算配置", "修改支付结算配置域",
     "配置中心"},
    {"configuration.file-notification.read", "查看文件与通知配置", "查看文件与通知配置域",
     "配置中心"},
    {"configuration.file-notification.manage", "管理文件与通知配置", "修改文件与通知配置域",
     "配置中心"},
    {"configuration.order-fulfillment.read", "查看订单履约配置", "查看订单履约配置域", "配置中心"},
    {"configuration.order-fulfillment.manage", "管理订单履约配置", "修改订单履约配置域",
     "配置中心"},
    {"configuration.service-provider-review.read", "查看打手与评价配置", "查看打手与评价配置域",
     "配置中心"},
    {"configuration.service-provider-review.manage", "管理打手与评价配置", "修改打手与评价配置域",
     "配置中心"},
    {"configuration.operations-governance.read", "查看运营治理配置", "查看运营治理配置域",
     "配置中心"},
    {"configuration.operations-governance.manage", "管理运营治理配置", "修改运营治理配置域",
     "配置中心"},
    {"configuration.communication-support.read", "查看沟通与客服配置", "查看沟通与客服配置域",
     "配置中心"},
    {"configuration.communication-support.manage", "管理沟通与客服配置", "修改沟通与客服配置域",
     "配置中心"},
    {"configuration.readiness.read", "查看依赖就绪状态", "查看配置域的依赖就绪状态", "配置中心"},
    {"dictionary.read", "查看业务字典", "查看业务语义字典", "系统管理"},
    {"dictionary.manage", "业务字典管理", "维护业务语义字典", "系统管理"},
    {"error-message.read", "查看错误文案", "查看错误文案中心", "系统管理"},
    {"error-message.manage", "错误文案管理", "维护错误文案", "系统管理"},
    {"notification-center.read", "查看通知中心", "查看系统通知与公告", "系统管理"},
    {"notification-center.publish", "发布通知", "发布系统公告与通知", "系统管理"},
    {"audit.read", "查看审计日志", "查看后台操作审计日志", "系统管理"},
    {"api-encryption.read", "查看接口加密策略", "查看各接口的加密策略", "系统管理"},
    {"api-encryption.manage", "接口加密策略管理", "修改接口的加密策略", "系统管理"},
    {"system.manage", "运维中心", "处理运维任务与死信事件", "系统管理"},
};

constexpr std::array<std::string_view, 6> kStages = {"BEFORE_PAYMENT", "FULFILLMENT", "ACCEPTANCE",
                                                     "COMPLETED",      "AFTER_SALE",  "CLOSED"};

// The active flag is stored for each status because the stage does not settle it: REFUND_PENDING
// and REFUNDED are both in AFTER_SALE, but only the first is active.
struct StatusStage {
  std::string_view status;
  std::string_view stage;
  bool active;
};

// The single source for order_statuses, order_stage and is_active_order_status. A new status needs
// a larger size here and in the array inside order_statuses, and its stage should be one of
// kStages.
constexpr std::array<StatusStage, 16> kStatusStages = {{
    {"PENDING_QUOTE", "BEFORE_PAYMENT", false},
    {"PENDING_OWNER_CONFIRMATION", "BEFORE_PAYMENT", false},
    {"PENDING_PAYMENT", "BEFORE_PAYMENT", false},
    {"PENDING_ASSIGNMENT", "FULFILLMENT", true},
    {"PENDING_SERVICE_PROVIDER_ACCEPTANCE", "FULFILLMENT", true},
    {"WAITING_START", "FULFILLMENT", true},
    {"IN_PROGRESS", "FULFILLMENT", true},
    {"PLATFORM_REVIEW", "FULFILLMENT", true},
    {"PENDING_OWNER_ACCEPTANCE", "ACCEPTANCE", true},
    {"ACCEPTANCE_ARBITRATION", "ACCEPTANCE", true},
    {"COMPLETED", "COMPLETED", false},
    {"AFTER_SALE_PROCESSING", "AFTER_SALE", true},
    {"REFUND_PENDING", "AFTER_SALE", true},
    {"PARTIALLY_REFUNDED", "AFTER_SALE", false},
    {"REFUNDED", "AFTER_SALE", false},
    {"CLOSED", "CLOSED", false},
}};

// Returns a pointer into the static table, which callers may keep, or null for a key that is not
// listed. The match is exact and case-sensitive.
const PermissionEntry* find_entry(std::string_view key) {
  for (const auto& entry : kCatalogue) {
    if (entry.key == key)
      return &entry;
  }
  return nullptr;
}

}  // namespace

std::span<const PermissionEntry> permission_catalogue() {
  return kCatalogue;
}

// Cuts at the first full stop, so order.sensitive.read gives order. A key without one is returned
// whole, since substr accepts npos as a length. The result points into the caller's text and lives
// only as long as that does.
std::string_view permission_module(std::string_view key) {
  return key.substr(0, key.find('.'));
}

// Turns a requested set into a complete one in catalogue order, without duplicates. A single
// unknown key refuses the whole set, and the error lists each unknown key once, in the order it
// was first met.
std::expected<std::vector<std::string>, std::vector<std::string>> normalize_permission_keys(
    std::span<const std::string> keys) {
  // Holds views, not copies: each points either into the caller's keys or into the catalogue, and
  // both outlive this function.
  std::set<std::string_view> wanted;
  std::vector<std::string> unknown;
  for (const auto& key : keys) {
    if (find_entry(key) == nullptr) {
      if (std::find(unknown.begin(), unknown.end(), key) == unknown.end())
        unknown.push_back(key);
      continue;
    }
    wanted.insert(key);
    constexpr std::string_view kManage = ".manage";
    // Managing implies reading where a matching key exists: owner.manage brings in owner.read,
    // while quote.manage adds nothing because there is no quote.read.
    if (std::string_view(key).ends_with(kManage)) {
      std::string read = key.substr(0, key.size() - kManage.size()) + ".read";
      // Inserts the catalogue's own text rather than the local string, which is destroyed at the
      // end of this block and would leave a dangling view in the set.
      if (const PermissionEntry* sibling = find_entry(read))
        wanted.insert(sibling->key);
    }
  }
  // Checked only after the loop, so the caller learns of all unknown keys at once.
  if (!unknown.empty())
    return std::unexpected(std::move(unknown));
  std::vector<std::string> ordered;
  // Walking the catalogue instead of the set gives the catalogue's order; the set itself is sorted
  // alphabetically.
  for (const auto& entry : kCatalogue) {
    if (wanted.contains(entry.key))
      ordered.emplace_back(entry.key);
  }
  return ordered;
}

std::string_view admin_status_name(AdminStatus status) {
  switch (status) {
    case AdminStatus::kPending:
      return "PENDING";
    case AdminStatus::kExpired:
      return "EXPIRED";
    case AdminStatus::kActive:
      return "ACTIVE";
    case AdminStatus::kDisabled:
      return "DISABLED";
  }
  // Reached only by a value outside the enumerators, which is then shown as disabled rather than
  // active.
  return "DISABLED";
}

// Registration decides first, so the invitation fields no longer matter once an account is
// registered. For the rest a revocation outranks a live invitation, and an account with neither
// counts as expired.
AdminStatus admin_status(const AdminState& state) {
  if (state.registered)
    return state.is_active ? AdminStatus::kActive : AdminStatus::kDisabled;
  if (state.invitation_revoked)
    return AdminStatus::kDisabled;
  return state.live_invitation ? AdminStatus::kPending : AdminStatus::kExpired;
}

// A check of shape only: one @, no ASCII white space, at most 254 bytes, and a full stop inside
// the domain. It does not tell whether the address exists.
bool is_valid_admin_email(std::string_view email) {
  auto plain = [](std::string_view part) {
    return !part.empty() && part.find_first_of(" \t\r\n\f\v@") == std::string_view::npos;
  };
  auto at = email.find('@');
  if (email.size() > 254 || at == std::string_view::npos)
    return false;
  std::string_view local = email.substr(0, at), domain = email.substr(at + 1);
  auto dot = domain.rfind('.');
  // The domain is text, a full stop and more text; the full stop may be any inner one.
  if (!plain(local) || !plain(domain) || dot == std::string_view::npos)
    return false;
  // Looks for one full stop with text on both sides. The domain a.b passes at position 1, whereas
  // .com has its only one at the start and example. has it at the end, so both are refused.
  for (size_t i = domain.find('.'); i != std::string_view::npos; i = domain.find('.', i + 1)) {
    if (i > 0 && i + 1 < domain.size())
      return true;
  }
  return false;
}

// Answers whether a change to an account would break the super-administrator rules. The
// own-account rule comes first, so someone who is also the last active holder gets that reason.
SuperAdminRefusal super_admin_refusal(const SuperAdminChange& change) {
  bool drops_role = change.holds_role && !change.keeps_role;
  // Nobody may switch off their own account, whatever role they hold, or take the role from
  // themselves.
  if (change.own_account && (!change.keeps_active || drops_role))
    return SuperAdminRefusal::kOwnAccount;
  // Only a holder who is active now can end the standing. Taking the role from a holder who is
  // already disabled passes even with no other active one, as the number of active holders does
  // not change.
  bool ends_standing = change.holds_role && change.active && (!change.keeps_active || drops_role);
  if (ends_standing && change.other_active == 0)
    return SuperAdminRefusal::kLastActive;
  return SuperAdminRefusal::kNone;
}

// Keeps change times strictly rising even when two changes share a millisecond or the clock steps
// back. With a previous time of 1000, a now of 1000 or 900 gives 1001, and a now of 5000 gives
// 5000.
int64_t next_change_time(int64_t previous, int64_t now) {
  return std::max(now, previous + 1);
}

std::span<const std::string_view> order_stages() {
  return kStages;
}

std::span<const std::string_view> order_statuses() {
  // Built once from the table on the first call. Being static, it can back the returned span after
  // the function ends.
  static const auto statuses = [] {
    std::array<std::string_view, 16> out{};
    for (size_t i = 0; i < kStatusStages.size(); ++i)
      out[i] = kStatusStages[i].status;
    return out;
  }();
  return statuses;
}

// An unknown status gives nullopt, so the caller can tell it from a real stage.
std::optional<std::string_view> order_stage(std::string_view status) {
  for (const auto& entry : kStatusStages) {
    if (entry.status == status)
      return entry.stage;
  }
  return std::nullopt;
}

// An unknown status counts as not active, the same answer as for a finished one.
bool is_active_order_status(std::string_view status) {
  for (const auto& entry : kStatusStages) {
    if (entry.status == status)
      return entry.active;
  }
  return false;
}

// Accepts 3 to 80 characters, starting with an ASCII letter and going on with letters, digits,
// full stops, underscores or hyphens. So a.b passes, while 1ab and ab do not.
bool is_valid_provider_login_name(std::string_view name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto inner = [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  };
  // The length test stands before front(), which must not be called on an empty name.
  if (name.size() < 3 || name.size() > 80 || !letter(name.front()))
    return false;
  return std::all_of(name.begin() + 1, name.end(), inner);
}

namespace {

bool ascii_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool ascii_alnum(unsigned char c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Changes only A to Z. The bytes of Chinese characters stay untouched, so the names in
// has_messaging_id still match, and the length stays the same.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Eleven digits starting with 1, separators between them allowed ("138 0013 8000").
bool has_mobile_number(std::string_view text) {
  for (size_t start = 0; start < text.size(); ++start) {
    // A number may not begin in the middle of a longer run of digits, so a 1 that follows another
    // digit is passed over.
    if (text[start] != '1' || (start > 0 && ascii_digit(text[start - 1])))
      continue;
    int digits = 0;
    size_t i = start;
    // Counts digits across spaces and hyphens and gives up at other characters. It stops right
    // after the eleventh digit, leaving i on the character that follows.
    for (; i < text.size() && digits < 11; ++i) {
      if (ascii_digit(text[i]))
        ++digits;
      else if (text[i] != ' ' && text[i] != '-')
        break;
    }
    // A twelfth digit directly after means a longer number, such as an order number, so
    // 138001380001 is not reported.
    if (digits == 11 && (i == text.size() || !ascii_digit(text[i])))
      return true;
  }
  return false;
}

bool has_email(std::string_view text) {
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (at == 0 || !ascii_alnum(text[at - 1]))
      continue;
    size_t i = at + 1;
    bool dot = false;
    while (i < text.size() && (ascii_alnum(text[i]) || text[i] == '-' || text[i] == '.')) {
      dot |= text[i] == '.' && i + 1 < text.size() && ascii_alnum(text[i + 1]);
      ++i;
    }
    if (dot)
      return true;
  }
  return false;
}

bool has_link(const std::string& lower) {
  if (lower.find("://") != std::string::npos || lower.find("www.") != std::string::npos)
    return true;
  static constexpr std::string_view kDomains[] = {".com", ".cn",  ".net", ".org", ".top",
                                                  ".cc",  ".xyz", ".io",  ".me",  ".vip"};
  for (auto domain : kDomains) {
    for (size_t at = lower.find(domain); at != std::string::npos; at = lower.find(domain, at + 1)) {
      size_t end = at + domain.size();
      bool named = at > 0 && ascii_alnum(static_cast<unsigned char>(lower[at - 1]));
      // The ending must also close the word: shop.com counts, but in shop.community the text .com
      // is followed by another letter and is passed over.
      if (named && (end == lower.size() || !ascii_alnum(static_cast<unsigned char>(lower[end]))))
        return true;
    }
  }
  return false;
}

// A messaging app's name followed by an id of five or more characters ("微信：abc12345"); the
// name alone ("QQ飞车") is not a contact.
bool has_messaging_id(const std::string& lower) {
  static constexpr std::string_view kApps[] = {"微信", "v信",  "vx",   "wx", "weixin",  "wechat",
                                               "qq",   "扣扣", "企鹅", "tg", "telegram"};
  static constexpr std::string_view kSeparators[] = {" ", ":", "：", "号", "-", "＝", "="};
  for (auto app : kApps) {
    for (size_t at = lower.find(app); at != std::string::npos; at = lower.find(app, at + 1)) {
      size_t i = at + app.size();
      // Skips any mix of separators, starting over after each round that matched something. Some
      // of them take several bytes, so i moves by the separator's length. It never goes past the
      // end of the text, where compare would throw.
      for (bool skipped = true; skipped;) {
        skipped = false;
        for (auto sep : kSeparators) {
          if (lower.compare(i, sep.size(), sep) == 0) {
            i += sep.size();
            skipped = true;
          }
        }
      }
      size_t id = 0;
      // Counts the id's characters in bytes. In the example above, abc12345 gives 8, while a
      // Chinese character straight after the name ends the count at 0.
      while (i + id < lower.size() && (ascii_alnum(static_cast<unsigned char>(lower[i + id])) ||
                                       lower[i + id] == '_' || lower[i + id] == '-'))
        ++id;
      if (id >= 5)
        return true;
    }
  }
  return false;
}

}  // namespace

// True as soon as one of the four searches finds something, tried in the order written. Phone and
// email work on the original text because letter case does not affect them; the other two compare
// with lower-case tables and need the lowered copy.
bool has_contact_details(std::string_view text) {
  std::string lower = ascii_lower(text);
  return has_mobile_number(text) || has_email(text) || has_link(lower) || has_messaging_id(lower);
}

}  // namespace quvo::server::accounts
