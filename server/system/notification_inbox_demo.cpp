// Demo notifications: every category, priority and read state for every administrator, some
// about demo orders, and more than 99 unread for the super administrator.
#include <array>

#include "system/notification_inbox.h"

namespace quvo::server::system {
namespace {

// The ORDER summary is a printf format with one %s for the order number. The other three summaries
// are plain text, copied as they stand, so a placeholder added to one of them would reach the
// inbox unfilled.
struct Sample {
  const char* category;
  const char* event_type;
  const char* title;
  const char* summary;
};

constexpr std::array<Sample, 4> kSamples = {{
    {"ORDER", "order.dispatched", "订单已派单", "订单 %s 已派给打手，请关注服务进度。"},
    {"BALANCE", "balance.withdrawal.submitted", "提现申请待审核",
     "有一笔新的提现申请等待财务审核。"},
    {"MESSAGE", "message.unread", "客服会话有新消息", "老板在客服会话中发来新消息，请及时回复。"},
    {"SYSTEM", "system.maintenance", "系统维护提醒",
     "今晚 23:00 至 23:30 进行例行维护，期间部分功能暂停。"},
}};
constexpr std::array<const char*, 3> kPriorities = {"LOW", "NORMAL", "HIGH"};

}  // namespace

// Each round stores 12 notifications, one for each pairing of the four samples with the three
// priorities. The super administrator gets ten rounds, 120 rows, of which six in the first round
// are read, leaving 114 unread. The other administrators get one round, six read and six unread.
// The first refused insert ends the seeding with its message.
DemoStep seed_inbox_demo(Database& db, DemoWorld& world) {
  std::vector<std::pair<int64_t, std::string>> admins;
  {
    auto select = db.prepare("SELECT id, email FROM admin_users ORDER BY id");
    if (!select)
      return std::unexpected(select.error());
    while (select->step())
      admins.emplace_back(select->int_at(0), select->text_at(1));
  }
  std::vector<std::string> orders;
  {
    auto select = db.prepare("SELECT order_no FROM orders ORDER BY id LIMIT 12");
    if (!select)
      return std::unexpected(select.error());
    while (select->step())
      orders.push_back(select->text_at(0));
  }
  // Runs on across rounds and administrators, so successive ORDER samples name different orders
  // and wrap round at the end: with 12 orders, the 13th sample names the first again.
  size_t order_index = 0;
  for (const auto& [admin_id, email] : admins) {
    // The super administrator's bell shows "99+".
    int rounds = email == "admin@quvo.local" ? 10 : 1;
    for (int round = 0; round < rounds; ++round) {
      for (size_t s = 0; s < kSamples.size(); ++s) {
        for (size_t p = 0; p < kPriorities.size(); ++p) {
          const Sample& sample = kSamples[s];
          NotificationDraft draft;
          draft.admin_id = admin_id;
          draft.category = sample.category;
          draft.event_type = sample.event_type;
          draft.title = sample.title;
          draft.summary = sample.summary;
          draft.priority = kPriorities[p];
          if (std::string_view(sample.category) == "ORDER" && !orders.empty()) {
            const std::string& order_no = orders[order_index++ % orders.size()];
            // The fixed text takes 50 bytes in UTF-8, so an order number of up to 109 bytes fits
            // beside the terminator.
            char summary[160];
            std::snprintf(summary, sizeof summary, sample.summary, order_no.c_str());
            draft.summary = summary;
            draft.resource_type = "order";
            draft.resource_label = "订单";
            draft.resource_business_no = order_no;
            draft.resource_document_id = order_no;
            draft.payload = {{"orderNo", order_no}};
          } else if (std::string_view(sample.category) == "ORDER") {
            // With no order to name, the whole text is replaced, because the sample's own summary
            // would show a bare %s.
            draft.summary = "有新的订单动态，请前往订单列表查看。";
          }
          int64_t at = world.days_ago(30);
          // Alternate read states; the super administrator's extra rounds stay unread.
          bool read = round == 0 && (s + p) % 2 == 1;
          auto stored =
              store_notification(db, draft, at, world.document_id(),
                                 read ? std::optional<int64_t>(at + 60'000) : std::nullopt);
          if (!stored)
            return std::unexpected(stored.error().message);
        }
      }
    }
  }
  return {};
}

}  // namespace quvo::server::system
