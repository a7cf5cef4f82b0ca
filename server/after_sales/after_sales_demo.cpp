// The after-sales part of the demo world: a case in every status on orders whose state fits
// it, records with the owner's and the provider's evidence (pictures and a clip), and refund
// plans computed and hashed the way the console's preview does.
#include <array>

#include "after_sales/after_sales.h"
#include "after_sales/after_sales_internal.h"
#include "crypto.h"
#include "file_store.h"
#include "orders/demo_media.h"

// The clip is linked in as raw bytes, so its length travels separately: video data can contain
// zero bytes and cannot be measured like a C string.
extern const unsigned char kDemoEvidenceVideo[];
extern const std::size_t kDemoEvidenceVideoSize;

namespace quvo::server::after_sales {
namespace {

constexpr int64_t kHourMs = 3'600'000;
constexpr UploadType kEvidenceTypes[] = {{"image/png", 1 << 20}, {"video/webm", 1 << 20}};

struct Issue {
  const char* type;
  const char* description;
};
// Type and description stay paired, because make_case() draws one index and uses both halves. The
// draw is bounded by the array's size, so a new entry joins in once the count in the type is
// raised.
constexpr std::array<Issue, 6> kIssues = {{
    {"DELIVERY_MISMATCH", "约定冲到星耀 I，实际只到星耀 III，截图显示段位不符。"},
    {"ACCOUNT_SECURITY", "服务期间账号异地登录提醒频繁，担心账号安全，要求说明情况。"},
    {"PROGRESS_DISPUTE", "打手报告的进度与实际战绩不一致，怀疑进度虚报。"},
    {"OVERDUE", "已超过约定截止时间两天，仍未完成服务。"},
    {"SERVICE_ATTITUDE", "沟通时态度敷衍，多次不回复消息。"},
    {"OTHER", "服务中使用了我不认可的英雄，导致胜率下降。"},
}};

// Builds one case at a time: make_case(), then investigate(), then perhaps refund(), then
// finish(). The caller carries the version through these steps by reference, each adding one per
// record it writes, and only finish() stores the total. The database and the world are held by
// reference and must outlive the object.
struct Seeder {
  Database& db;
  DemoWorld& world;
  // Empty when the world has no data directory. Cases are still seeded then, but their records
  // carry no files and mac() uses fallback_key.
  std::optional<FileStore> files;
  // Drawn anew for each run and held only in this object, so plan hashes made with it differ
  // between runs.
  std::string fallback_key;

  // Uses the store's key under the plan domain when there is a store. The fallback key needs no
  // domain, since plan hashes are its sole use here.
  std::string mac(std::string_view data) const {
    if (files)
      return files->mac(kPlanHashDomain, data);
    return crypto::hex(crypto::hmac_sha256(fallback_key, data));
  }

  // A failed query and an absent row give the same message, since step() is false for both.
  std::expected<int64_t, std::string> admin(const char* email) {
    auto row = db.prepare("SELECT id FROM admin_users WHERE email = ?1");
    if (!row || !row->bind(1, email).step())
      return std::unexpected(std::string("the demo administrator ") + email + " is missing");
    return row->int_at(0);
  }

  // Acts as the administrator at a moment of the case's timeline: at_ms is overwritten so that
  // entries made with the context do not carry the time of seeding.
  AuditContext as(int64_t admin_id, int64_t at) {
    AuditContext ctx = audit_context_for(db, admin_id, "");
    ctx.at_ms = at;
    return ctx;
  }

  // A picture or the clip, stored as after-sale evidence of the order.
  std::expected<std::optional<int64_t>, std::string> evidence(bool video, const std::string& name,
                                                              uint32_t mark, int64_t at) {
    // Having no store is a success without a file, not an error; evidence_set() tells the two
    // apart and skips the entry.
    if (!files)
      return std::nullopt;
    // These feed both the drawing and the dimensions row below, so the recorded size cannot drift
    // from the picture.
    constexpr int kWidth = 160, kHeight = 96;
    std::string bytes =
        video
            ? std::string(reinterpret_cast<const char*>(kDemoEvidenceVideo), kDemoEvidenceVideoSize)
            : orders::demo_png(kWidth, kHeight, {190, 24, 93}, {251, 191, 36}, mark);
    auto stored = files->put(db, bytes, name, video ? "video/webm" : "image/png",
                             "ORDER_AFTER_SALE_EVIDENCE", std::nullopt, kEvidenceTypes);
    if (!stored)
      return std::unexpected(stored.error().message);
    // The put() call is given neither a time nor a document id of the demo world, so both are set
    // afterwards on the stored row.
    auto fix =
        db.prepare("UPDATE stored_files SET document_id = ?2, created_at = ?3 WHERE id = ?1");
    if (!fix || !fix->bind(1, stored->id).bind(2, world.document_id()).bind(3, at).run())
      return std::unexpected("dating an evidence file");
    // Only pictures get a dimensions row. OR IGNORE keeps the step from failing when the file id
    // already has one.
    if (!video) {
      auto size = db.prepare(
          "INSERT OR IGNORE INTO business_file_dimensions(file_id, width, height) VALUES(?1, ?2, "
          "?3)");
      if (!size || !size->bind(1, stored->id).bind(2, kWidth).bind(3, kHeight).run())
        return std::unexpected("sizing an evidence file");
    }
    return stored->id;
  }

  // The third file is the clip: a count of 3 gives two pictures and the clip, a count of 1 a
  // single picture. Without a store the result is an empty list, which is still a success.
  std::expected<std::vector<int64_t>, std::string> evidence_set(int count, int64_t at) {
    std::vector<int64_t> out;
    for (int i = 0; i < count; ++i) {
      bool video = i == 2;
      auto file =
          evidence(video, video ? "录屏证据.webm" : "证据截图-" + std::to_string(i + 1) + ".png",
                   // Few distinct pictures: the store keeps equal bytes once.
                   static_cast<uint32_t>(i), at);
      if (!file)
        return std::unexpected(file.error());
      // The first star unwraps the success, the second the optional file id.
      if (*file)
        out.push_back(**file);
    }
    return out;
  }

  // A case on the order in `status`, accepted by `operator_id` unless it is SUBMITTED.
  std::expected<CaseRow, std::string> make_case(int64_t order_id, int64_t opened,
                                                std::string_view status, int64_t operator_id,
                                                int64_t& version) {
    // One draw from the world's generator per case; adding or removing draws shifts the values
    // that later steps get.
    const Issue& issue = kIssues[static_cast<size_t>(world.random.below(kIssues.size()))];
    bool accepted = status != "SUBMITTED";
    AuditContext who = as(operator_id, opened + kHourMs);
    // The third parameter fills both created_at and updated_at. The version is not set here,
    // because finish() writes it once all records are counted.
    auto insert = db.prepare(
        "INSERT INTO after_sales_cases(order_id, status, created_at, document_id, issue_type, "
        "description, assigned_admin_id, assigned_admin_name, accepted_at, updated_at) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?3) RETURNING id");
    if (!insert)
      return std::unexpected(insert.error());
    // Kept in a variable because load_case() looks the case up by it at the end.
    std::string document_id = world.document_id();
    insert->bind(1, order_id).bind(2, status).bind(3, opened).bind(4, document_id);
    insert->bind(5, issue.type).bind(6, issue.description);
    // A SUBMITTED case leaves parameters 7 to 9 unbound, which SQLite stores as NULL: no assignee
    // and no acceptance time.
    if (accepted)
      insert->bind(7, operator_id).bind(8, who.actor_name).bind(9, opened + kHourMs);
    if (!insert->step())
      return std::unexpected("inserting a demo case: " + insert->error());
    int64_t id = insert->int_at(0);
    // The INSERT is still open at its returned row; resetting it ends it before the next statement
    // writes to the same table.
    insert->reset();
    // The number derives from the row id, which exists only after the insert, hence a second
    // statement. Id 7 becomes AS100007.
    auto number =
        db.prepare("UPDATE after_sales_cases SET case_no = 'AS' || (100000 + id) WHERE id = ?1");
    if (!number || !number->bind(1, id).run())
      return std::unexpected("numbering a demo case");
    // A SUBMITTED case stays at 1; the acceptance note takes the others to 2.
    version = 1;
    if (accepted) {
      if (auto r = add_record(db, id, "ADMIN_NOTE", "ALL_PARTIES", who,
                              "已受理，正在联系双方核实情况。", {}, opened + kHourMs);
          !r)
        return std::unexpected(r.error().message);
      ++version;
    }
    // Read back so that the caller also gets the order's fields, such as the amount refund()
    // needs. The row is a snapshot: its version does not follow the counter afterwards.
    auto c = load_case(db, document_id);
    if (!c)
      return std::unexpected(c.error().message);
    return *c;
  }

  // The investigation records a case in `status` went through.
  DemoStep investigate(const CaseRow& c, std::string_view status, int64_t operator_id,
                       int64_t opened, int64_t& version) {
    // Records build up in order and the function returns at the point the status has reached, so a
    // later status includes every earlier request. A case that runs to the end gains three
    // records, taking an accepted case from version 2 to 5.
    if (status == "SUBMITTED" || status == "ACCEPTED")
      return {};
    AuditContext who = as(operator_id, opened + 2 * kHourMs);
    auto owner_files = evidence_set(3, opened + 3 * kHourMs);
    if (!owner_files)
      return std::unexpected(owner_files.error());
    if (auto r = add_record(db, c.id, "REQUEST_OWNER_EVIDENCE", "OWNER_ADMIN", who,
                            "请老板提供段位截图与对局录屏，老板已上传证据。", *owner_files,
                            opened + 3 * kHourMs);
        !r)
      return std::unexpected(r.error().message);
    ++version;
    if (status == "AWAITING_OWNER_EVIDENCE")
      return {};
    // The provider's evidence is dated two hours after the owner's, keeping the records in
    // chronological order.
    auto provider_files = evidence_set(1, opened + 5 * kHourMs);
    if (!provider_files)
      return std::unexpected(provider_files.error());
    if (auto r =
            add_record(db, c.id, "REQUEST_SERVICE_PROVIDER_EVIDENCE", "SERVICE_PROVIDER_ADMIN", who,
                       "请打手说明服务过程并提供对局记录。", *provider_files, opened + 5 * kHourMs);
        !r)
      return std::unexpected(r.error().message);
    ++version;
    if (status == "AWAITING_SERVICE_PROVIDER_EVIDENCE")
      return {};
    if (auto r = add_record(db, c.id, "STATUS_CHANGE", "ADMIN_ONLY", who,
                            "双方证据已收齐，转入调查。", {}, opened + 8 * kHourMs);
        !r)
      return std::unexpected(r.error().message);
    ++version;
    return {};
  }

  // A refund plan fixed on the case at `version`, as the decision would fix it.
  DemoStep refund(const CaseRow& c, bool full, std::string_view plan_status, int64_t decider,
                  std::optional<int64_t> approver, int64_t at, int64_t& version) {
    auto providers = order_providers(db, c.order_id);
    if (!providers)
      return std::unexpected(providers.error().message);
    // The first provider is charged at 10,000 basis points, the whole refund, and each later one
    // at 5,000, half of it. The set iterates in order of provider number, so the same providers
    // get the same rates each time.
    std::vector<RefundRate> rates;
    int64_t bps = 10'000;
    for (const auto& provider : *providers) {
      rates.push_back({provider, bps});
      bps = 5'000;
    }
    // A third of the order, but at least 1 so that a tiny order still has something to refund:
    // 10,000 gives 3,333 and 2 gives 1. Only a partial refund uses it.
    int64_t amount = std::max<int64_t>(c.order_amount / 3, 1);
    // The version goes into the hash, so the plan must be computed before the decision's own
    // record raises the counter.
    auto plan = compute_case_plan(
        db, [this](std::string_view data) { return mac(data); }, c, version,
        full ? "FULL_REFUND" : "PARTIAL_REFUND",
        full ? std::nullopt : std::optional<int64_t>(amount),
        full ? std::nullopt : std::optional<std::string>("SETTLE_REMAINING"), rates);
    if (!plan)
      return std::unexpected(plan.error().message);
    AuditContext who = as(decider, at);
    // The snapshot's version dates from make_case(); the copy carries the version that was just
    // hashed, so the plan is fixed at the same one.
    CaseRow fixed = c;
    fixed.version = version;
    if (auto r = fix_plan(db, who, fixed, *plan, full ? "FULL_REFUND" : "PARTIAL_REFUND",
                          full ? std::nullopt : std::optional<std::string>("SETTLE_REMAINING"),
                          std::string(plan_status), at);
        !r)
      return std::unexpected(r.error().message);
    if (auto r =
            add_record(db, c.id, "STATUS_CHANGE", "ADMIN_ONLY", who,
                       full ? "判定打手责任，全额退款。" : "判定部分交付不符，部分退款。", {}, at);
        !r)
      return std::unexpected(r.error().message);
    ++version;
    // Sets resolution_type before finish() runs, whose COALESCE then keeps this value.
    auto decided = db.prepare(
        "UPDATE after_sales_cases SET resolution_type = ?2, liability = 'SERVICE_PROVIDER', "
        "resolution_note = '依据双方证据判定', decided_by = ?3, decided_at = ?4 WHERE id = ?1");
    if (!decided || !decided->bind(1, c.id)
                         .bind(2, full ? "FULL_REFUND" : "PARTIAL_REFUND")
                         .bind(3, decider)
                         .bind(4, at)
                         .run())
      return std::unexpected("deciding a demo case");
    // Without an approver the approval columns are left alone and no second record is added. With
    // one, approval comes two hours after the decision, under the approver's own name.
    if (approver) {
      AuditContext second = as(*approver, at + 2 * kHourMs);
      auto approved = db.prepare(
          "UPDATE after_sale_refund_plans SET approved_by = ?2, approved_by_name = ?3, "
          "approved_at = ?4, approval_reason = '金额核对无误，同意退款' WHERE case_id = ?1");
      if (!approved || !approved->bind(1, c.id)
                            .bind(2, *approver)
                            .bind(3, second.actor_name)
                            .bind(4, at + 2 * kHourMs)
                            .run())
        return std::unexpected("approving a demo plan");
      if (auto r = add_record(db, c.id, "STATUS_CHANGE", "ADMIN_ONLY", second,
                              "财务二审通过：金额核对无误，同意退款", {}, at + 2 * kHourMs);
          !r)
        return std::unexpected(r.error().message);
      ++version;
    }
    // A plan past its approval has had its reversals booked.
    if (plan_status != "AWAITING_SECOND_APPROVAL") {
      if (auto r = book_reversals(db, who, c, plan->plan.reversals, at); !r)
        return std::unexpected(r.error().message);
    }
    // Four hours after the decision falls after the approval at two hours and before the closing
    // time that seed_demo() sets at five.
    if (plan_status == "COMPLETED") {
      auto done =
          db.prepare("UPDATE after_sale_refund_plans SET completed_at = ?2 WHERE case_id = ?1");
      if (!done || !done->bind(1, c.id).bind(2, at + 4 * kHourMs).run())
        return std::unexpected("completing a demo plan");
    }
    return {};
  }

  // Must come last, because it stores the final version. The status is not written here; it only
  // decides whether the case gets a closing time.
  DemoStep finish(const CaseRow& c, std::string_view status, int64_t version, int64_t closed_at,
                  const char* resolution) {
    // COALESCE keeps what is there: an open case binds a null closing time and retains its
    // updated_at, and a resolution set by refund() wins over the argument.
    auto update = db.prepare(
        "UPDATE after_sales_cases SET version = ?2, closed_at = ?3, updated_at = COALESCE(?3, "
        "updated_at), resolution_type = COALESCE(resolution_type, ?4) WHERE id = ?1");
    if (!update)
      return std::unexpected(update.error());
    update->bind(1, c.id).bind(2, version);
    bool closed = status == "RESOLVED" || status == "REJECTED" || status == "CLOSED";
    if (closed)
      update->bind(3, closed_at);
    else
      update->bind(3, nullptr);
    if (resolution != nullptr)
      update->bind(4, resolution);
    else
      update->bind(4, nullptr);
    return update->run();
  }
};

struct OrderRef {
  int64_t id;
  int64_t created;
};

// Takes only orders without a case, so an order never gets a second one from here. The rows are
// collected first, so the caller's inserts do not run under an open query on the same tables.
// Ordering by id keeps the spread of statuses stable.
std::expected<std::vector<OrderRef>, std::string> orders_in(Database& db, const char* status,
                                                            int limit) {
  auto rows = db.prepare(
      "SELECT o.id, o.created_at FROM orders o WHERE o.status = ?1 AND NOT EXISTS (SELECT 1 FROM "
      "after_sales_cases c WHERE c.order_id = o.id) ORDER BY o.id LIMIT ?2");
  if (!rows)
    return std::unexpected(rows.error());
  rows->bind(1, status).bind(2, limit);
  std::vector<OrderRef> out;
  while (rows->step())
    out.push_back({rows->int_at(0), rows->int_at(1)});
  // step() returns false at the end of the rows and on failure alike; only the error text
  // separates them.
  if (!rows->error().empty())
    return std::unexpected(rows->error());
  return out;
}

}  // namespace

// Stops at the first failing step and returns its error. It opens no transaction itself, so
// undoing a half-finished seed is up to the caller.
DemoStep seed_demo(Database& db, DemoWorld& world) {
  Seeder s{db, world, std::nullopt, crypto::random_bytes(32)};
  if (!world.data_dir.empty()) {
    auto files = FileStore::open(world.data_dir);
    if (!files)
      return std::unexpected(files.error());
    s.files.emplace(std::move(*files));
  }
  // Both administrators are looked up before the first case is written, so a missing one fails the
  // seed early.
  auto service = s.admin("service@quvo.local");
  auto approver = s.admin("approver@quvo.local");
  if (!service || !approver)
    return std::unexpected(!service ? service.error() : approver.error());

  struct Plan {
    const char* order_status;
    std::vector<const char*> statuses;
  };
  // Statuses are dealt out in turn, so a repeated entry is a heavier share: the ninth order in
  // AFTER_SALE_PROCESSING starts again at SUBMITTED. The position in REFUND_PENDING also matters,
  // because the parity of the index later picks full or partial.
  const Plan plans[] = {
      {"AFTER_SALE_PROCESSING",
       {"SUBMITTED", "ACCEPTED", "AWAITING_OWNER_EVIDENCE", "AWAITING_SERVICE_PROVIDER_EVIDENCE",
        "INVESTIGATING", "INVESTIGATING", "SUBMITTED", "ACCEPTED"}},
      {"REFUND_PENDING",
       {"AWAITING_SECOND_APPROVAL", "AWAITING_EXTERNAL_REFUND", "DECIDED",
        "AWAITING_SECOND_APPROVAL"}},
      {"PARTIALLY_REFUNDED", {"RESOLVED", "RESOLVED"}},
      {"REFUNDED", {"RESOLVED", "RESOLVED", "RESOLVED"}},
      {"COMPLETED", {"RESOLVED", "REJECTED", "CLOSED"}},
  };
  for (const auto& plan : plans) {
    // Every order in an after-sale state gets its case; completed orders give a few closed ones.
    int limit = std::string_view(plan.order_status) == "COMPLETED" ? 3 : 1'000'000;
    auto orders = orders_in(db, plan.order_status, limit);
    if (!orders)
      return std::unexpected(orders.error());
    for (size_t i = 0; i < orders->size(); ++i) {
      const OrderRef& order = (*orders)[i];
      std::string_view status = plan.statuses[i % plan.statuses.size()];
      // One day in milliseconds after the order was created.
      int64_t opened = order.created + 86'400'000;
      int64_t version = 1;
      auto c = s.make_case(order.id, opened, status, *service, version);
      if (!c)
        return std::unexpected(c.error());
      // A case past its investigation must show all of it, so its path is INVESTIGATING whatever
      // its final status.
      std::string_view path = status;
      std::string_view order_status = plan.order_status;
      bool refunded = order_status == "REFUND_PENDING" || order_status == "PARTIALLY_REFUNDED" ||
                      order_status == "REFUNDED";
      if (refunded || status == "RESOLVED" || status == "REJECTED" || status == "CLOSED")
        path = "INVESTIGATING";
      if (auto r = s.investigate(*c, path, *service, opened, version); !r)
        return r;
      // Two hours after the last investigation record, which is dated eight hours after opening.
      const int64_t decided_at = opened + 10 * kHourMs;
      const char* resolution = nullptr;
      if (order_status == "REFUND_PENDING") {
        // With four statuses in the list, the two awaiting second approval fall on indexes 0 and
        // 3, giving one full and one partial plan.
        bool full = status == "AWAITING_SECOND_APPROVAL" && i % 2 == 0;
        bool approved = status != "AWAITING_SECOND_APPROVAL";
        // DECIDED shares the plan status AWAITING_EXTERNAL_REFUND but gets no approver; only a
        // case that is itself in that status shows a second approval.
        if (auto r = s.refund(
                *c, full, approved ? "AWAITING_EXTERNAL_REFUND" : "AWAITING_SECOND_APPROVAL",
                *service,
                approved && status == "AWAITING_EXTERNAL_REFUND" ? std::optional<int64_t>(*approver)
                                                                 : std::nullopt,
                decided_at, version);
            !r)
          return r;
      } else if (refunded) {
        // Matches status_after_decision(), where a full refund always needs the second approval;
        // the partial ones here are completed without one.
        bool full = order_status == "REFUNDED";
        if (auto r = s.refund(*c, full, "COMPLETED", *service,
                              full ? std::optional<int64_t>(*approver) : std::nullopt, decided_at,
                              version);
            !r)
          return r;
      } else if (status == "RESOLVED" || status == "REJECTED" || status == "CLOSED") {
        // A CLOSED case was withdrawn by the owner, not decided, so it keeps no resolution.
        resolution = status == "RESOLVED"   ? "CONTINUE_SERVICE"
                     : status == "REJECTED" ? "REJECT_APPEAL"
                                            : nullptr;
        AuditContext who = s.as(*service, decided_at);
        const char* note = status == "RESOLVED" ? "与老板协商一致，由原打手继续完成剩余服务。"
                           : status == "REJECTED" ? "证据不足以支持申诉，驳回。"
                                                  : "老板主动撤回售后申请，工单关闭。";
        if (auto r =
                add_record(db, c->id, "STATUS_CHANGE", "ALL_PARTIES", who, note, {}, decided_at);
            !r)
          return std::unexpected(r.error().message);
        ++version;
      }
      // Typical totals are 1 for SUBMITTED, 5 for INVESTIGATING, 6 for a case resolved without a
      // refund and 7 for a refund with second approval. An open case ignores the closing time
      // passed here.
      if (auto r = s.finish(*c, status, version, decided_at + 5 * kHourMs, resolution); !r)
        return r;
    }
  }
  return {};
}

}  // namespace quvo::server::after_sales
