// The requests' part of the demo world: who answered the owner and change requests, an
// expired change request, and collaboration requests in every state, the ones awaiting review
// with plans that fit their orders' teams and with pictures attached.
#include <algorithm>
#include <array>

#include "accounts/accounts.h"
#include "file_store.h"
#include "orders/demo_media.h"
#include "orders/order_requests.h"
#include "orders/orders_internal.h"

namespace quvo::server::orders {
namespace {

// Millisecond units for the times below. Every demo time is counted from DemoWorld::kBaseMs or
// from an order's own time, so this code never reads the clock.
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 24 * kHourMs;
constexpr int64_t kFarFutureMs = DemoWorld::kBaseMs + 3650 * kDayMs;
constexpr UploadType kDemoPicture[] = {{"image/png", 1 << 20}};

// What the requests need to know of an order. The SELECT fills the ids and the time, and `plan`
// and `collaborator` are added later for running orders only. For the expired change request
// `lead` holds the designated provider instead, and that request is also the only reader of `at`.
struct OpenOrder {
  int64_t id = 0;
  int64_t game = 0;
  int64_t type = 0;
  int64_t lead = 0;
  int64_t at = 0;
  std::vector<Allocation> plan;
  std::optional<int64_t> collaborator;  // an active participant who is not the lead
};

// Writes the request rows and their pictures. It borrows the database and the world by reference,
// so both must outlive it.
struct RequestSeeder {
  Database& db;
  DemoWorld& world;
  // Empty when the world has no data directory; requests are then written without their
  // attachments.
  std::optional<FileStore> files;
  // Counts the collaboration requests made so far. Request numbers, times, picture names and the
  // side that rejects all derive from it, so adding or reordering calls changes the later rows as
  // well.
  int number = 0;

  DemoStep exec(std::string_view sql, std::initializer_list<DbValue> values) {
    return run_statement(db, sql, std::span<const DbValue>(values.begin(), values.size()));
  }

  // A bookable provider outside the order's team that can serve it.
  std::expected<int64_t, std::string> outsider(const OpenOrder& order, int skip) {
    // Any row in order_participants excludes a provider, whatever its status, so former members
    // are left out too. Ordering by id makes the choice repeatable: `skip` 0 takes the lowest free
    // id, 3 the fourth.
    auto row = db.prepare(
        "SELECT id FROM service_providers sp WHERE blocked = 0 AND work_status = 'AVAILABLE' "
        "AND NOT EXISTS (SELECT 1 FROM order_participants p WHERE p.order_id = ?1 AND "
        "p.provider_id = sp.id) ORDER BY id LIMIT 1 OFFSET ?2");
    // A failed query and too few providers end in the same error.
    if (!row || !row->bind(1, order.id).bind(2, int64_t{skip}).step())
      return std::unexpected("no provider outside the team of order " + std::to_string(order.id));
    // The id is copied before the reset, since the row can't be read afterwards; the reset closes
    // this read before the same database is used again.
    int64_t id = row->int_at(0);
    row->reset();
    // The query looks at availability only, so the chosen provider is granted the order's game and
    // service type here.
    if (auto r = accounts::grant_service(db, id, order.game, order.type); !r)
      return std::unexpected(r.error());
    return id;
  }

  // Plans name providers by document id while the tables join on the row id; this translates one
  // to the other. A failed query and an unknown provider both give an empty string, not an error.
  std::string document_of(int64_t provider) {
    auto row = db.prepare("SELECT document_id FROM service_providers WHERE id = ?1");
    return row && row->bind(1, provider).step() ? row->text_at(0) : std::string();
  }

  // What differs from one request to the next; `request` derives the remaining columns. An absent
  // `target` or `plan` is stored as NULL, but `type`, `status` and `reason` must not be null
  // because they are turned into strings.
  struct Seed {
    const char* type;
    const char* status;
    std::optional<int64_t> target;
    std::optional<std::vector<ShareEntry>> plan;
    const char* reason;
    int attachments = 0;
  };

  // Inserts one collaboration request and its pictures. Expiry, review and resolution are worked
  // out from the status and the running number, so a caller can't pass values that contradict each
  // other.
  DemoStep request(const OpenOrder& order, const Seed& seed) {
    int k = ++number;
    // Higher numbers are more recent: request 1 was made 39 hours before the base time, request 10
    // made 30 hours before it.
    int64_t requested = DemoWorld::kBaseMs - (40 - k) * kHourMs;
    std::string status = seed.status;
    bool waits = status == "PENDING_INVITEE_RESPONSE" || status == "PENDING_ADMIN_REVIEW";
    // Waiting requests get a deadline ten years out so that they stay open. The others had one
    // day: request 5, made 35 hours before the base, ran out 11 hours before it.
    int64_t expires = waits ? kFarFutureMs : requested + kDayMs;
    bool answered = status != "PENDING_INVITEE_RESPONSE" && status != "TIMED_OUT" &&
                    status != "CANCELLED" && !(status == "REJECTED" && k % 2 == 0);
    // A rejection comes from the invitee when the number is even and from the back office when it
    // is odd. With the calls below, the rejected addition is number 4 (INVITEE) and the rejected
    // adjustment number 9 (ADMIN). Waiting requests have no source.
    const char* source = status == "APPLIED"                  ? "ADMIN"
                         : status == "TIMED_OUT"              ? "SYSTEM"
                         : status == "CANCELLED"              ? "REQUESTER"
                         : status == "REJECTED" && k % 2 == 0 ? "INVITEE"
                         : status == "REJECTED"               ? "ADMIN"
                                                              : nullptr;
    // Decides the review time and the reviewer's name together, so a row has both or neither.
    bool reviewed = source != nullptr && std::string_view(source) == "ADMIN";
    // Follows the source, so a request without one has no resolution text either. The last two
    // texts are the back office's, for an applied and a rejected request.
    const char* resolution = source == nullptr                      ? nullptr
                             : std::string_view(source) == "SYSTEM" ? "受邀打手未在有效期内响应"
                             : std::string_view(source) == "REQUESTER" ? "申请人撤回申请"
                             : std::string_view(source) == "INVITEE"   ? "受邀打手拒绝协作"
                             : status == "APPLIED" ? "比例合理，同意调整"
                                                   : "协作理由不充分，请与老板沟通后再申请";
    std::string document_id = world.document_id();
    // The values bind by position, ?1 to ?16, and must keep the order of the column list. A review
    // is dated five hours after the request and an answer two, so a review never precedes an
    // answer.
    if (auto r = exec(
            "INSERT INTO collaboration_requests(document_id, request_no, order_id, request_type, "
            "status, requester_provider_id, target_provider_id, reason, plan_json, requested_at, "
            "expires_at, invitee_responded_at, reviewed_at, resolution_source, reviewed_by_name, "
            "resolution_reason) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
            "?14, ?15, ?16)",
            {document_id, numbered("CLR", 80'000 + k), order.id, std::string(seed.type), status,
             order.lead, seed.target ? DbValue(*seed.target) : DbValue(nullptr),
             std::string(seed.reason),
             seed.plan ? DbValue(plan_json(*seed.plan)) : DbValue(nullptr), requested, expires,
             answered ? DbValue(requested + 2 * kHourMs) : DbValue(nullptr),
             reviewed ? DbValue(requested + 5 * kHourMs) : DbValue(nullptr),
             source ? DbValue(std::string(source)) : DbValue(nullptr),
             reviewed ? DbValue(std::string("王子轩")) : DbValue(nullptr),
             resolution ? DbValue(std::string(resolution)) : DbValue(nullptr)});
        !r)
      return r;
    // Read before the loop, whose own inserts would replace the last id.
    int64_t request_id = db.last_insert_id();
    for (int i = 0; i < seed.attachments && files; ++i) {
      // The last argument differs for each picture: request 1 uses 10 and 11, request 7 uses 70.
      // This holds while a request has at most ten pictures.
      std::string bytes =
          demo_png(160, 96, {14, 116, 144}, {217, 119, 6}, static_cast<uint32_t>(k * 10 + i));
      auto stored = files->put(
          db, bytes, "collaboration-" + std::to_string(k) + "-" + std::to_string(i + 1) + ".png",
          "image/png", "COLLABORATION_REQUEST", std::nullopt, kDemoPicture);
      if (!stored)
        return std::unexpected(stored.error().message);
      // Replaces the id and creation time of the stored file with the world's next document id and
      // the time of the request, so the picture is dated like the request it belongs to.
      if (auto r = exec("UPDATE stored_files SET document_id = ?2, created_at = ?3 WHERE id = ?1",
                        {stored->id, world.document_id(), requested});
          !r)
        return r;
      // The size is written out here and must match the one given to demo_png above.
      if (auto r = exec("INSERT INTO business_file_dimensions(file_id, width, height) VALUES(?1, "
                        "160, 96)",
                        {stored->id});
          !r)
        return r;
      if (auto r = exec("INSERT INTO collaboration_request_attachments(request_id, file_id, "
                        "sort_order) VALUES(?1, ?2, ?3)",
                        {request_id, stored->id, int64_t{i}});
          !r)
        return r;
    }
    return {};
  }
};

// Copies an order's allocations into plan entries, keeping their order; the code below picks
// entries by position.
std::vector<ShareEntry> entries(const std::vector<Allocation>& plan) {
  std::vector<ShareEntry> out;
  for (const auto& a : plan)
    out.push_back({a.provider_document_id, a.rate_bps, a.after_sale_count_enabled});
  return out;
}

// Moves `bps` from the largest share to entry `to`.
void shift(std::vector<ShareEntry>& plan, size_t to, int64_t bps) {
  // The plan must not be empty, since the result is dereferenced. Among equal shares the first one
  // gives.
  auto largest = std::ranges::max_element(plan, {}, &ShareEntry::rate_bps);
  // Capped at what the largest share holds, so no rate drops below zero and the total stays the
  // same. Shares of 10000 and 0 become 7000 and 3000 when 3000 moves to the second.
  bps = std::min(bps, largest->rate_bps);
  largest->rate_bps -= bps;
  // If `to` is itself the largest entry, the two steps cancel out and the plan is unchanged.
  plan[to].rate_bps += bps;
}

}  // namespace

// Runs after the orders, their participants and their owner and change requests exist, because it
// updates and reads those rows. The first error ends the step and is returned; rows written before
// it are not undone here.
DemoStep seed_requests_demo(Database& db, DemoWorld& world) {
  RequestSeeder s{db, world, std::nullopt};
  if (!world.data_dir.empty()) {
    auto files = FileStore::open(world.data_dir);
    if (!files)
      return std::unexpected(files.error());
    s.files.emplace(std::move(*files));
  }
  // Who answered the requests the orders' step made, and the provider an owner wanted gone.
  if (auto r = db.exec(R"sql(
UPDATE owner_reassignment_requests SET
  current_provider_id = (SELECT assigned_provider_id FROM orders WHERE id = order_id),
  responded_by_name = CASE WHEN status = 'PENDING' THEN NULL ELSE '王子轩' END;
UPDATE service_provider_change_requests SET requested_by_name = '王子轩';
UPDATE service_provider_change_requests SET response_note = '同意更换，尽快安排',
  responded_at = requested_at + 7200000 WHERE status = 'APPROVED' AND forced_at IS NULL;
UPDATE service_provider_change_requests SET response_note = '还是希望原打手服务',
  responded_at = requested_at + 7200000 WHERE status = 'REJECTED';
UPDATE service_provider_change_requests SET forced_reason = '老板超时未响应，按客服判断强制通过',
  forced_by_name = '王子轩' WHERE forced_at IS NOT NULL;
)sql");
      !r)
    return r;
  // An expired request, left for a forced decision, on the next designated order waiting.
  auto waiting = db.prepare(
      "SELECT o.id, o.designated_provider_id, o.game_id, o.service_type_id, o.created_at FROM "
      "orders o WHERE o.status = 'PENDING_ASSIGNMENT' AND o.designated_provider_id IS NOT NULL "
      "AND NOT EXISTS (SELECT 1 FROM service_provider_change_requests r WHERE r.order_id = o.id) "
      "ORDER BY o.id LIMIT 1");
  if (!waiting)
    return std::unexpected(waiting.error());
  // With no such order the expired request is left out without an error, unlike the running orders
  // further down, which are required.
  if (waiting->step()) {
    // The columns are not taken in the order of the SELECT: the designated provider, column 1,
    // goes into `lead`, and the creation time into `at`.
    OpenOrder order{waiting->int_at(0), waiting->int_at(2), waiting->int_at(3),
                    waiting->int_at(1), waiting->int_at(4), {},
                    std::nullopt};
    waiting->reset();
    auto proposed = s.outsider(order, 3);
    if (!proposed)
      return std::unexpected(proposed.error());
    // The designated provider of an unassigned order need not be a participant, so `outsider` can
    // return that very provider.
    if (*proposed == order.lead)
      return std::unexpected("the expired request proposes the designated provider");
    int64_t requested = order.at + kHourMs;
    // This row is inserted after the updates above, so it has to carry its requester's name
    // itself.
    if (auto r = s.exec(
            "INSERT INTO service_provider_change_requests(document_id, request_no, order_id, "
            "original_provider_id, proposed_provider_id, status, reason, requested_at, "
            "expires_at, proposed_deadline_at, requested_by_name) VALUES(?1, ?2, ?3, ?4, ?5, "
            "'EXPIRED', '指定打手近期无法上线，建议更换', ?6, ?7, ?8, '王子轩')",
            {world.document_id(), numbered("SCR", 69'001), order.id, order.lead, *proposed,
             requested, requested + 60 * kHourMs, requested + 10 * kDayMs});
        !r)
      return r;
  }

  // Running orders whose plan may change: no pending invitation, no owner request.
  auto rows = db.prepare(
      "SELECT o.id, o.game_id, o.service_type_id, o.assigned_provider_id, o.updated_at FROM "
      "orders o WHERE o.status IN ('WAITING_START', 'IN_PROGRESS') AND o.assigned_provider_id "
      "IS NOT NULL AND NOT EXISTS (SELECT 1 FROM service_provider_invitations i WHERE "
      "i.order_id = o.id AND i.status = 'PENDING') AND NOT EXISTS (SELECT 1 FROM "
      "owner_reassignment_requests q WHERE q.order_id = o.id) ORDER BY o.id");
  if (!rows)
    return std::unexpected(rows.error());
  std::vector<OpenOrder> all, singles, teams;
  while (rows->step()) {
    // An order that was never updated takes the base time.
    all.push_back({rows->int_at(0),
                   rows->int_at(1),
                   rows->int_at(2),
                   rows->int_at(3),
                   rows->is_null(4) ? DemoWorld::kBaseMs : rows->int_at(4),
                   {},
                   std::nullopt});
  }
  rows->reset();
  // The rows were all read first, so no cursor is open while each order's plan and collaborator
  // are queried. Each order is then moved out of `all`, which is not used again.
  for (auto& order : all) {
    auto plan = allocations(db, order.id);
    if (!plan)
      return std::unexpected(plan.error().message);
    order.plan = std::move(*plan);
    auto collaborator = db.prepare(
        "SELECT provider_id FROM order_participants WHERE order_id = ?1 AND status = 'ACTIVE' "
        "AND is_lead = 0 AND rate_bps IS NOT NULL ORDER BY id LIMIT 1");
    // The first active non-lead participant with a rate puts the order among `teams`; without one
    // it goes to `singles`.
    if (collaborator && collaborator->bind(1, order.id).step())
      order.collaborator = collaborator->int_at(0);
    (order.collaborator ? teams : singles).push_back(std::move(order));
  }
  // Each of the six additions takes a single order of its own. The adjustments and the removal
  // need two teams, so that the waiting adjustment on the first and the waiting removal on the
  // second never share an order.
  if (singles.size() < 6 || teams.size() < 2)
    return std::unexpected("the demo world has too few running orders for collaboration requests");

  using Seed = RequestSeeder::Seed;
  // Additions: awaiting review (two, one with pictures), awaiting the invitee, and each way a
  // request ends before the review.
  static constexpr std::array<const char*, 6> kAddStates = {"PENDING_ADMIN_REVIEW",
                                                            "PENDING_ADMIN_REVIEW",
                                                            "PENDING_INVITEE_RESPONSE",
                                                            "REJECTED",
                                                            "TIMED_OUT",
                                                            "CANCELLED"};
  for (size_t i = 0; i < kAddStates.size(); ++i) {
    const OpenOrder& order = singles[i];
    // The index is also the number of outsiders to skip, which spreads the invitations over
    // different providers.
    auto target = s.outsider(order, static_cast<int>(i));
    if (!target)
      return std::unexpected(target.error());
    auto plan = entries(order.plan);
    // The newcomer enters with 0 and then receives up to 3000 from the largest share, so the total
    // is unchanged: a lead alone at 10000 ends at 7000 against 3000.
    plan.push_back({s.document_of(*target), 0, false});
    shift(plan, plan.size() - 1, 3000);
    if (auto r = s.request(order, Seed{"ADD_COLLABORATOR", kAddStates[i], *target, plan,
                                       "老板要求加快进度，邀请同段位打手协作上分", i == 0 ? 2 : 0});
        !r)
      return r;
  }
  // Share adjustments: one awaiting review, one applied, one rejected by the back office.
  static constexpr std::array<const char*, 3> kAdjustStates = {"PENDING_ADMIN_REVIEW", "APPLIED",
                                                               "REJECTED"};
  for (size_t i = 0; i < kAdjustStates.size(); ++i) {
    // With exactly two teams the third adjustment returns to the first team, next to the waiting
    // one; that is no clash, as it is already rejected.
    const OpenOrder& order = teams[i % teams.size()];
    auto plan = entries(order.plan);
    size_t other = plan.size() > 1 ? 1 : 0;
    // Shares of 6000 and 4000 become 5500 and 4500.
    shift(plan, other, 500);
    bool pending = std::string_view(kAdjustStates[i]) == "PENDING_ADMIN_REVIEW";
    if (auto r =
            s.request(order, Seed{"ADJUST_SHARES", kAdjustStates[i], std::nullopt, plan,
                                  "协作打手承担了更多对局，申请调整结算比例", pending ? 1 : 0});
        !r)
      return r;
  }
  // A removal awaiting review on another team: the leaving collaborator's share goes to the
  // lead.
  const OpenOrder& order = teams[teams.size() > 1 ? 1 : 0];
  auto plan = entries(order.plan);
  // Orders reach `teams` only with a collaborator set, so the optional holds a value.
  std::string leaving = s.document_of(*order.collaborator);
  int64_t freed = 0;
  // The leaving collaborator stays in the plan at 0 and is not erased, because a removal plan must
  // still name everyone who currently holds a share.
  for (auto& entry : plan) {
    if (entry.provider_id == leaving) {
      freed = entry.rate_bps;
      entry.rate_bps = 0;
    }
  }
  // Counts on the lead being the first entry. Shares of 6000 and 4000 become 10000 and 0.
  plan.front().rate_bps += freed;
  return s.request(order, Seed{"REMOVE_COLLABORATOR", "PENDING_ADMIN_REVIEW", *order.collaborator,
                               plan, "协作打手时间冲突，申请退出本单", 0});
}

}  // namespace quvo::server::orders
