// The acceptance part of the demo world: submissions waiting for the first review at their
// first to third attempt (with pictures and clips, and one without evidence), orders the owner
// disputed, reviews by the demo reviewer, and acceptance deadlines still running.
#include "file_store.h"
#include "orders/demo_media.h"
#include "orders/order_acceptance.h"
#include "orders/orders_internal.h"

// Both names are declared at global scope, outside quvo::server::orders, because that is where
// their definitions are linked from. The array has no bound here, so its length has to come from
// the separate size constant.
extern const unsigned char kDemoEvidenceVideo[];
extern const std::size_t kDemoEvidenceVideoSize;

namespace quvo::server::orders {
namespace {

constexpr int64_t kHourMs = 3'600'000;
// Deadlines of the acceptances still running lie far beyond the demo's fixed day, so reading
// the queue years later does not complete them.
constexpr int64_t kFarFutureMs = DemoWorld::kBaseMs + 3650LL * 24 * kHourMs;
// Passed to FileStore::put with each evidence file. It names the two MIME types evidence()
// produces, so a new kind of evidence means extending both.
constexpr UploadType kEvidenceTypes[] = {{"image/png", 1 << 20}, {"video/webm", 1 << 20}};

constexpr const char* kRejections[] = {"交付结算/战绩截图模糊或无法辨认",
                                       "缺少关键结算数据凭证，请补充截图"};

// Only the actor and the time are set. Provider and owner are given no id, just a display name,
// while the reviewer carries the administrator's id when one was found.
AuditContext acting(std::optional<int64_t> id, std::string name, int64_t at) {
  AuditContext ctx;
  ctx.actor_id = id;
  ctx.actor_name = std::move(name);
  ctx.at_ms = at;
  return ctx;
}

// Carries what the seeding steps share. `files` and `reviewer_id` start empty and are filled by
// seed_acceptance_demo before the first submission; each method stops at its first error and
// passes it up.
struct AcceptanceSeeder {
  Database& db;
  DemoWorld& world;
  std::optional<FileStore> files;
  std::optional<int64_t> reviewer_id;

  // The span views the list's temporary array, which lives only until the calling expression ends,
  // so the values must be used up within this call.
  DemoStep exec(std::string_view sql, std::initializer_list<DbValue> values) {
    return run_statement(db, sql, std::span<const DbValue>(values.begin(), values.size()));
  }

  // Evidence files: a picture and, with `clip`, a short video; none without a data folder.
  std::expected<std::vector<int64_t>, std::string> evidence(const std::string& order_no,
                                                            int attempt, bool clip, int64_t at) {
    std::vector<int64_t> ids;
    // An empty list is a success here: without a data folder the submission is still made, just
    // with no evidence.
    if (!files)
      return ids;
    std::string stem = order_no + "-completion-" + std::to_string(attempt);
    // Drawn only when there is a file store, so the later random picks differ between a world with
    // a data folder and one without.
    auto seed = static_cast<uint32_t>(world.random.next());
    // The size 160 by 96 is repeated as literals in the dimensions insert below; change both
    // together.
    std::string png = demo_png(160, 96, {22, 163, 74}, {15, 23, 42}, seed);
    // The explicit length matters: the clip is binary, and a constructor that stops at a zero byte
    // would cut it short.
    std::string video(reinterpret_cast<const char*>(kDemoEvidenceVideo), kDemoEvidenceVideoSize);
    // Index 0 is the picture and index 1 the clip, so the picture's id comes first in the result.
    for (int i = 0; i < (clip ? 2 : 1); ++i) {
      bool is_video = i == 1;
      auto stored = files->put(db, is_video ? video : png, stem + (is_video ? ".webm" : ".png"),
                               is_video ? "video/webm" : "image/png", "ORDER_COMPLETION",
                               std::nullopt, kEvidenceTypes);
      if (!stored)
        return std::unexpected(stored.error().message);
      // Replaces the id and creation time of the stored row with the demo's own, so the file is
      // dated like the submission it belongs to.
      if (auto r = exec("UPDATE stored_files SET document_id = ?2, created_at = ?3 WHERE id = ?1",
                        {stored->id, world.document_id(), at});
          !r)
        return std::unexpected(r.error());
      // Clips get no dimensions row; business_files then reports null for their width and height.
      if (!is_video) {
        if (auto r = exec("INSERT OR IGNORE INTO business_file_dimensions(file_id, width, "
                          "height) VALUES(?1, 160, 96)",
                          {stored->id});
            !r)
          return std::unexpected(r.error());
      }
      ids.push_back(stored->id);
    }
    return ids;
  }

  DemoStep submit(int64_t order_id, const std::string& order_no, int attempt, bool clip,
                  bool with_files, int64_t at) {
    // The default-constructed expected holds an empty vector, not an error, so a plan without
    // evidence passes the check below and submits no files.
    auto files_of = with_files ? evidence(order_no, attempt, clip, at)
                               : std::expected<std::vector<int64_t>, std::string>();
    if (!files_of)
      return std::unexpected(files_of.error());
    AuditContext provider = acting(std::nullopt, "打手", at);
    // The first attempt reports the result; later ones answer the reviewer's objection. The
    // submission time travels only inside the provider's context.
    auto submitted =
        submit_completion(db, provider, order_id,
                          {attempt == 1 ? "目标段位已达成，结算截图与对局录像见凭证"
                                        : "已按初验意见补充清晰的结算截图与对局录像，请复核",
                           *files_of});
    if (!submitted)
      return std::unexpected(submitted.error().message);
    return {};
  }

  // The demo reviewer's decision on the order's newest submission.
  DemoStep review(int64_t order_id, bool approve, int64_t at) {
    // The newest submission is chosen by time and then by id, the same order the order detail
    // uses. Approval writes NULL as the rejection reason; only a rejection draws one from the
    // random sequence.
    if (auto r = exec(
            "UPDATE order_completion_submissions SET status = ?2, reviewed_at = ?3, "
            "reviewed_by_id = ?4, reviewed_by_name = '初验专员', rejection_reason = ?5 WHERE id "
            "= (SELECT id FROM order_completion_submissions WHERE order_id = ?1 ORDER BY "
            "submitted_at DESC, id DESC LIMIT 1)",
            {order_id, std::string(approve ? kSubmissionApproved : kSubmissionRejected), at,
             reviewer_id ? DbValue(*reviewer_id) : DbValue(nullptr),
             approve ? DbValue(nullptr) : DbValue(std::string(world.random.pick(kRejections)))});
        !r)
      return r;
    // The row above records the decision; this step moves the order itself. Both carry the same
    // time, so the submission and the order's history agree.
    AuditContext reviewer = acting(reviewer_id, "初验专员", at);
    if (auto r = take_step(db, reviewer, order_id, approve ? "REVIEW_PASS" : "REVIEW_REJECT",
                           approve ? "平台初验通过" : "平台初验驳回：凭证不全");
        !r)
      return std::unexpected(r.error().message);
    // Passing starts the owner's acceptance. An order has one acceptance row, so a conflict resets
    // it to unanswered with a new deadline instead of adding a second row.
    if (approve) {
      return exec(
          "INSERT INTO order_acceptances(order_id, source, accepted_at, deadline_at, due_at) "
          "VALUES(?1, NULL, NULL, ?2, ?2) ON CONFLICT(order_id) DO UPDATE SET source = NULL, "
          "accepted_at = NULL, deadline_at = excluded.deadline_at, due_at = excluded.due_at",
          {order_id, kFarFutureMs});
    }
    return {};
  }
};

}  // namespace

DemoStep seed_acceptance_demo(Database& db, DemoWorld& world) {
  AcceptanceSeeder s{db, world, std::nullopt, std::nullopt};
  if (!world.data_dir.empty()) {
    auto files = FileStore::open(world.data_dir);
    if (!files)
      return std::unexpected(files.error());
    s.files.emplace(std::move(*files));
  }
  auto reviewer = db.prepare("SELECT id FROM admin_users WHERE email = 'reviewer@quvo.local'");
  if (!reviewer)
    return std::unexpected(reviewer.error());
  // Without such an administrator the id stays empty, and the reviews are stored with a NULL id
  // but still under the reviewer's name.
  if (reviewer->step())
    s.reviewer_id = reviewer->int_at(0);
  // Ends the read before the updates that follow.
  reviewer->reset();
  // The detail's submissions that were passed were passed by the demo reviewer.
  if (auto r =
          s.exec("UPDATE order_completion_submissions SET reviewed_by_id = ?1, reviewed_by_name = "
                 "'初验专员' WHERE status = 'APPROVED'",
                 {s.reviewer_id ? DbValue(*s.reviewer_id) : DbValue(nullptr)});
      !r)
    return r;
  // Only acceptances without a source, on orders still waiting for the owner, are moved; rows with
  // a source keep their deadlines.
  if (auto r = s.exec(
          "UPDATE order_acceptances SET deadline_at = ?1, due_at = ?1 WHERE source IS NULL AND "
          "order_id IN "
          "(SELECT id FROM orders WHERE status = 'PENDING_OWNER_ACCEPTANCE')",
          {kFarFutureMs});
      !r)
    return r;

  // Running orders that no request refers to, so the other queues keep their own.
  auto running = db.prepare(
      "SELECT o.id, o.order_no FROM orders o WHERE o.status = 'IN_PROGRESS' AND "
      "o.assigned_provider_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM collaboration_requests "
      "c WHERE c.order_id = o.id) AND NOT EXISTS (SELECT 1 FROM service_provider_change_requests "
      "c WHERE c.order_id = o.id) AND NOT EXISTS (SELECT 1 FROM owner_reassignment_requests c "
      "WHERE c.order_id = o.id) AND NOT EXISTS (SELECT 1 FROM service_provider_invitations i "
      "WHERE i.order_id = o.id) ORDER BY o.id DESC LIMIT 6");
  if (!running)
    return std::unexpected(running.error());
  // The orders are collected before anything is changed, because the loop below alters the very
  // status this query filters on.
  std::vector<std::pair<int64_t, std::string>> orders;
  while (running->step())
    orders.emplace_back(running->int_at(0), running->text_at(1));
  running->reset();

  // Per order: the attempts sent back first, whether the last one has a clip or any evidence,
  // and whether it was passed and then disputed by the owner.
  struct Plan {
    int rejected;
    bool clip;
    bool with_files;
    bool disputed;
  };
  // Plan i applies to the i-th order found, and the query's limit of 6 matches these six rows. {2,
  // true, true, false} means two rejected attempts, then a third with picture and clip left
  // waiting for review.
  constexpr Plan kPlans[] = {{0, true, true, false},  {2, true, true, false},
                             {1, false, true, false}, {0, false, false, false},
                             {0, true, true, true},   {1, true, true, true}};
  // The clock runs on across all orders, two hours per attempt. The plans make 1+3+2+1+1+2 = 10
  // attempts, so the last submission falls 40 hours before the base time and its dispute at 37,
  // all in the demo's past.
  int64_t at = DemoWorld::kBaseMs - 60 * kHourMs;
  // With fewer running orders than plans, the remaining plans are dropped.
  for (size_t i = 0; i < orders.size() && i < std::size(kPlans); ++i) {
    const auto& [order_id, order_no] = orders[i];
    const Plan& plan = kPlans[i];
    for (int attempt = 1; attempt <= plan.rejected + 1; ++attempt) {
      bool last = attempt == plan.rejected + 1;
      at += 2 * kHourMs;
      // Attempts to be rejected get a picture and no clip; the plan's clip and evidence flags
      // apply to the last attempt alone.
      if (auto r = s.submit(order_id, order_no, attempt, last && plan.clip,
                            !last || plan.with_files, at);
          !r)
        return r;
      // The rejection comes one hour after the submission and one hour before the next attempt,
      // which keeps each order's history in sequence. The last attempt stays unreviewed unless the
      // plan is disputed.
      if (!last) {
        if (auto r = s.review(order_id, false, at + kHourMs); !r)
          return r;
      }
    }
    // The owner can only dispute what has passed review, so the approval has to come first; the
    // answer follows two hours after it.
    if (plan.disputed) {
      if (auto r = s.review(order_id, true, at + kHourMs); !r)
        return r;
      AuditContext owner = acting(std::nullopt, "老板", at + 3 * kHourMs);
      if (auto r = answer_owner_acceptance(db, owner, order_id, false,
                                           "老板验收异议：对局录像显示最后两局并非本人账号登录");
          !r)
        return std::unexpected(r.error().message);
    }
  }
  // Disputes seeded before this step get the owner's reason too.
  auto disputed = db.prepare(
      "SELECT o.id FROM orders o WHERE o.status = 'ACCEPTANCE_ARBITRATION' AND NOT EXISTS "
      "(SELECT 1 FROM order_timeline t WHERE t.order_id = o.id AND t.reason LIKE '老板验收异议%')");
  if (!disputed)
    return std::unexpected(disputed.error());
  // Collected first, since append_timeline writes to the table the query's NOT EXISTS reads.
  std::vector<int64_t> ids;
  while (disputed->step())
    ids.push_back(disputed->int_at(0));
  disputed->reset();
  for (int64_t id : ids) {
    // The same status is given twice because the entry adds a reason without moving the order. The
    // reason begins with the prefix the query looks for, so an order that has it is not picked
    // again.
    if (auto r = append_timeline(db, id, "ACCEPTANCE_ARBITRATION", "ACCEPTANCE_ARBITRATION",
                                 "老板验收异议：段位达成但胜率与约定不符", "老板",
                                 DemoWorld::kBaseMs - 5 * kHourMs);
        !r)
      return std::unexpected(r.error().message);
  }
  return {};
}

}  // namespace quvo::server::orders
