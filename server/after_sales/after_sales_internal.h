// Steps the after-sale files share: the case as commands read it, the plan computation and
// the order moves that follow a case.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "after_sales/after_sales_rules.h"
#include "api_error.h"
#include "audit.h"
#include "database.h"

namespace quvo::server::after_sales {

// Keeps plan hashes apart from every other use of the file store's key.
inline constexpr std::string_view kPlanHashDomain = "after-sale-refund-plan";

struct CaseRow {
  int64_t id = 0;
  std::string document_id;
  std::string case_no;
  std::string status;
  int64_t version = 0;
  int64_t order_id = 0;
  std::string order_no;
  int64_t order_amount = 0;
  std::string order_status;
};
ApiResult<CaseRow> load_case(Database& db, std::string_view document_id);

// The order's current and former providers by number: assigned, designated, every
// participant and everyone in its assignment history.
ApiResult<std::set<std::string>> order_providers(Database& db, int64_t order_id);
// The order's amount less the refunds of its plans that are decided or paid.
ApiResult<int64_t> refundable_rest(Database& db, int64_t order_id, int64_t order_amount);

struct ComputedPlan {
  RefundPlan plan;
  std::string hash;
};
// The plan of a refund of the case at `version`, and its keyed hash over the case, the
// version, the inputs and the computed plan. `mac` is the keyed hash.
ApiResult<ComputedPlan> compute_case_plan(
    Database& db, const std::function<std::string(std::string_view)>& mac, const CaseRow& c,
    int64_t version, const std::string& resolution, std::optional<int64_t> amount,
    const std::optional<std::string>& post_action, std::vector<RefundRate> rates);
nlohmann::json reversals_json(const RefundPlan& plan);

ApiResult<void> fix_plan(Database& db, const AuditContext& who, const CaseRow& c,
                         const ComputedPlan& plan, const std::string& resolution,
                         const std::optional<std::string>& post_action, const std::string& status,
                         int64_t now);
struct StoredPlan {
  int64_t id = 0;
  std::string status;
  std::string hash;
  std::optional<int64_t> decided_by;
  std::string resolution;
  int64_t refund_minor = 0;
  std::vector<Reversal> reversals;
};
// The case's newest plan (the current one), or none.
ApiResult<std::optional<StoredPlan>> current_plan(Database& db, int64_t case_id);
// Books each reversal from the provider's settlements of the order (money::reverse_for_refund).
ApiResult<void> book_reversals(Database& db, const AuditContext& who, const CaseRow& c,
                               const std::vector<Reversal>& reversals, int64_t now);

ApiResult<std::string> current_order_status(Database& db, int64_t order_id);
// A case closed without a refund gives the order back as COMPLETED.
ApiResult<void> return_order(Database& db, const AuditContext& who, const CaseRow& c);
// A fixed refund plan holds the order in REFUND_PENDING.
ApiResult<void> to_refund_pending(Database& db, const AuditContext& who, const CaseRow& c);
// A rejected plan returns the order to the after-sale investigation.
ApiResult<void> return_from_refund(Database& db, const AuditContext& who, const CaseRow& c);

ApiResult<void> add_record(Database& db, int64_t case_id, std::string_view type,
                           std::string_view visibility, const AuditContext& who,
                           std::string_view content, const std::vector<int64_t>& files,
                           int64_t now);
ApiResult<void> set_status(Database& db, int64_t case_id, std::string_view status, int64_t now);

}  // namespace quvo::server::after_sales
