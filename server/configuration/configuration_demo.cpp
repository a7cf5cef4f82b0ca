/*
 * Gives a demo database a configuration history by replaying a list of settings changes through
 * apply_changes, the same call the patch route uses. Three administrators are looked up by email
 * first and become the authors of the changes. The steps are then applied in list order, one hour
 * apart, and each is checked against the domain version read just before it. The first failure
 * ends the seeding and comes back as text.
 */
#include "audit.h"
#include "configuration/configuration.h"
#include "configuration/configuration_store.h"
#include "demo_seed.h"

namespace quvo::server::configuration {
namespace {

std::expected<Changer, std::string> changer(Database& db, const char* email) {
  auto find = db.prepare("SELECT id FROM admin_users WHERE email = ?1");
  if (!find)
    return std::unexpected(find.error());
  // No row and a failed step look the same here: both are reported as a missing administrator.
  if (!find->bind(1, email).step())
    return std::unexpected(std::string("no demo administrator ") + email);
  int64_t id = find->int_at(0);
  // The empty text stands where a route passes its request id, as no request is behind a seeded
  // change.
  return Changer{id, audit_context_for(db, id, "").actor_name};
}

}  // namespace

DemoStep seed_demo(Database& db, DemoWorld&) {
  auto admin = changer(db, kDemoAdminEmail);
  auto editor = changer(db, "config@quvo.local");
  auto payments = changer(db, "payconfig@quvo.local");
  // Must come before the steps are built: they take &*admin and the like, which needs an expected
  // that holds a value.
  if (!admin || !editor || !payments)
    return std::unexpected(!admin ? admin.error() : !editor ? editor.error() : payments.error());

  struct Step {
    const char* domain;
    const char* key;
    Json value;
    // Points into the locals above, which outlive the list.
    const Changer* by;
  };
  std::vector<Step> steps;
  // Six rounds over six domains: more versions than three history pages hold.
  for (int round = 1; round <= 6; ++round) {
    // Odd rounds belong to the editor and even ones to the administrator, so the history shows
    // different names.
    const Changer* other = round % 2 == 0 ? &*admin : &*editor;
    steps.push_back({"ORDER_FULFILLMENT", "quoteExpiryMinutes", 30 + 5 * round, other});
    // The amount goes in as digit text, not as a number: "200" in round 1, "700" in round 6.
    steps.push_back({"PAYMENT_SETTLEMENT", "minimumWithdrawalMinor",
                     std::to_string(100 * (round + 1)), &*payments});
    steps.push_back({"SERVICE_PROVIDER_REVIEW", "reviewWindowDays", 7 + round, other});
    steps.push_back({"COMMUNICATION_SUPPORT", "firstResponseSlaMinutes", 10 + 5 * round, other});
    steps.push_back({"OPERATIONS_GOVERNANCE", "distributedLeaseSeconds", 60 + 30 * round, other});
    steps.push_back({"FILE_NOTIFICATION", "maxImagesPerRecord", 9 + round, &*admin});
  }
  // 1,000 s is no whole number of minutes: the editor shows it in seconds.
  steps.push_back({"SECURITY_ACCOUNT", "accessTokenTtlSeconds", 1000, &*admin});
  // Switched on without a provider: the readiness page shows CONFIG_ONLY.
  steps.push_back({"INFRASTRUCTURE", "smsServiceEnabled", true, &*admin});

  // Six rounds of six steps and two single ones make 38, so the first change lies 38 hours before
  // kBaseMs and the last one hour before it.
  int64_t at = DemoWorld::kBaseMs - static_cast<int64_t>(steps.size()) * 3'600'000;
  for (const auto& step : steps) {
    const DomainSchema* domain = find_domain(step.domain);
    if (domain == nullptr)
      return std::unexpected(std::string("no configuration domain ") + step.domain);
    // Read afresh for each step, because the rounds come back to the same domains and
    // apply_changes is given the version that holds now.
    auto record = domain_record(db, *domain);
    if (!record)
      return std::unexpected(record.error().message);
    Json changes = {{step.key, step.value}};
    auto applied =
        apply_changes(db, *domain, (*record)["version"].get<int64_t>(), changes, *step.by, at);
    if (!applied)
      return std::unexpected(std::string("demo configuration change of ") + step.key + ": " +
                             applied.error().message);
    at += 3'600'000;
  }
  return {};
}

}  // namespace quvo::server::configuration
