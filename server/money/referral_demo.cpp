// The referral part of the demo world, made through the module's own commands: programmes of
// both types and statuses with open, closed and missing windows; owners attributed before their
// first order, first orders that earned their commission, relations still waiting, corrected
// and voided ones. The settlement part, which runs next, moves the commissions on.
#include <array>

#include "money/referral_store.h"
#include "money/referrals.h"
#include "schema.h"

namespace quvo::server::money {
namespace {

// Seeds programmes, relations and commissions in a fixed order, because each step uses what the
// one before made. Nine programmes come first, then up to 48 owners are attributed around their
// first orders, and due commissions are released. Only after that are waiting relations corrected
// or voided and some programmes disabled, since attribution and correction need usable ones. The
// first unexpected error ends the seeding with its text.
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 24 * kHour;

// Commands fail with an ApiError while a demo step reports plain text, so code and message are
// joined.
std::string failure(const ApiError& error) {
  return error.code + ": " + error.message;
}

// Days count back from the demo's day, so from 190 and to -60 means a window that opened 190 days
// before it and closes 60 days after. An empty value leaves that side of the window open.
struct ProgramPlan {
  const char* type;
  const char* name;  // null: the provider's display name
  int64_t rate_bps;
  std::optional<int> from_days;  // days before the demo's day
  std::optional<int> to_days;    // negative: after it
  bool disabled_later;
};

// Opened 200 days before the demo's day, long before its first order.
constexpr int64_t kOpened = DemoWorld::kBaseMs - 200 * kDay;

}  // namespace

DemoStep seed_referral_demo(Database& db, DemoWorld& world) {
  auto admin = db.prepare("SELECT id FROM admin_users WHERE email = 'finance@quvo.local'");
  if (!admin || !admin->step())
    return std::unexpected("the demo finance administrator is missing");
  const int64_t admin_id = admin->int_at(0);
  admin->reset();
  // The audit time is set to the simulated moment, so entries carry the date of the event they
  // describe and not that of the seeding.
  auto as = [&](int64_t at) {
    AuditContext audit = audit_context_for(db, admin_id, "");
    audit.at_ms = at;
    return Operator{admin_id, audit};
  };
  auto providers =
      db.prepare("SELECT document_id FROM service_providers WHERE blocked = 0 ORDER BY id LIMIT 3");
  if (!providers)
    return std::unexpected(providers.error());
  std::vector<std::string> provider_ids;
  while (providers->step())
    provider_ids.push_back(providers->text_at(0));
  providers->reset();
  // The first three rows of the table below each take a provider of their own.
  if (provider_ids.size() < 3)
    return std::unexpected("the referral demo needs three unblocked providers");

  // Positions matter: rows 3 and 8 are the targets of the corrections below, so they must stay
  // without a window and without disabled_later.
  static constexpr std::array<ProgramPlan, 9> kPrograms = {{
      {"SERVICE_PROVIDER", nullptr, 800, 190, std::nullopt, false},
      {"SERVICE_PROVIDER", nullptr, 500, std::nullopt, std::nullopt, false},
      {"SERVICE_PROVIDER", nullptr, 300, 190, 20, true},
      {"STREAMER", "主播·星河夜话", 1000, std::nullopt, std::nullopt, false},
      {"STREAMER", "主播·南风电竞", 650, 190, -60, false},
      {"STREAMER", "主播·老猫解说", 0, 120, std::nullopt, true},
      {"STREAMER", "主播·青柠陪练", 450, 190, 45, false},
      {"STREAMER", "主播·北辰talk", 1250, std::nullopt, std::nullopt, true},
      {"STREAMER", "主播·阿杰零佣金", 0, std::nullopt, std::nullopt, false},
  }};
  // Codes draw on the demo world's own generator instead of the cryptographic source used by the
  // shorter create_program.
  auto digits = [&world] { return static_cast<uint8_t>(world.random.next() & 0xFF); };
  std::vector<std::string> programs;
  std::vector<size_t> disable_later;
  for (size_t i = 0; i < kPrograms.size(); ++i) {
    const ProgramPlan& plan = kPrograms[i];
    ProgramInput input;
    input.subject_type = plan.type;
    // The type is a C string; without the string_view, == would compare addresses.
    if (std::string_view(plan.type) == "SERVICE_PROVIDER") {
      input.provider_document_id = provider_ids[i % provider_ids.size()];
      auto name = db.prepare("SELECT display_name FROM service_providers WHERE document_id = ?1");
      if (!name || !name->bind(1, *input.provider_document_id).step())
        return std::unexpected("reading a demo provider's name");
      // These rows have a null name, which must not be assigned to a std::string, so the name
      // comes from the provider's row.
      input.subject_name = name->text_at(0);
    } else {
      input.subject_name = plan.name;
    }
    input.rate_bps = plan.rate_bps;
    if (plan.from_days)
      input.effective_from = DemoWorld::kBaseMs - *plan.from_days * kDay;
    if (plan.to_days)
      input.effective_to = DemoWorld::kBaseMs - *plan.to_days * kDay;
    // Programmes are made one hour apart, from 200 days before the demo's day, so each has its own
    // creation time and exists before the earliest window opens at 190 days.
    const int64_t at = kOpened + static_cast<int64_t>(i) * kHour;
    // The fixed true stands for the right to read providers, as no signed-in administrator's
    // permissions exist during seeding.
    auto made = create_program(db, as(at), input, true, at, digits);
    if (!made)
      return std::unexpected(failure(made.error()));
    programs.push_back((*made)["documentId"].get<std::string>());
    if (plan.disabled_later)
      disable_later.push_back(i);
  }
  std::vector<std::string> codes;
  for (const auto& id : programs) {
    auto found = find_program(db, id);
    if (!found || !*found)
      return std::unexpected("rereading a demo programme");
    codes.push_back((*found)->code);
  }

  // Each owner's first order, oldest first.
  auto firsts = db.prepare(
      "SELECT o.id, o.owner_no, o.created_at, o.status FROM orders o WHERE NOT EXISTS (SELECT 1 "
      "FROM orders e WHERE e.owner_no = o.owner_no AND (e.created_at < o.created_at OR "
      "(e.created_at = o.created_at AND e.id < o.id))) ORDER BY o.created_at, o.id LIMIT 48");
  if (!firsts)
    return std::unexpected(firsts.error());
  // The query keeps an order only if the same owner has no earlier one, with the lower id winning
  // a tie, so each owner number appears once.
  struct FirstOrder {
    int64_t id;
    std::string owner_no;
    int64_t created_at;
    std::string status;
  };
  // The rows are copied out and the statement reset first, as the loop below writes through the
  // same database.
  std::vector<FirstOrder> orders;
  while (firsts->step())
    orders.push_back(
        {firsts->int_at(0), firsts->text_at(1), firsts->int_at(2), firsts->text_at(3)});
  firsts->reset();

  std::vector<std::string> waiting;  // relations without a commission yet
  for (size_t i = 0; i < orders.size(); ++i) {
    const FirstOrder& order = orders[i];
    // One owner in four was attributed after his first order, so that order earns nothing.
    const bool late = i % 4 == 3;
    // The 1 in front keeps an owner who is on time at least a full day ahead of his order.
    const int64_t attributed =
        late ? order.created_at + kDay : order.created_at - (1 + world.random.below(9)) * kDay;
    // The first programme, from a rotating start, that is open at that moment.
    std::optional<nlohmann::json> relation;
    // For i = 10 the search starts at 10 % 9 = 1 and wraps round to 0, trying each programme at
    // most once. Only an unavailable programme moves it on; another error stops the seeding.
    for (size_t k = 0; k < codes.size() && !relation; ++k) {
      auto made = attribute_owner(db, order.owner_no, codes[(i + k) % codes.size()], attributed);
      if (made)
        relation = std::move(*made);
      else if (made.error().code != "REFERRAL_PROGRAM_UNAVAILABLE")
        return std::unexpected(failure(made.error()));
    }
    if (!relation)
      continue;
    // Late owners are the 4th, 8th and so on. They skip on_order_created and go on the list for
    // corrections.
    if (late) {
      waiting.push_back((*relation)["documentId"].get<std::string>());
      continue;
    }
    auto earned = on_order_created(db, order.id, order.created_at);
    if (!earned)
      return std::unexpected(failure(earned.error()));
    const bool done = order.status == "COMPLETED" || order.status == "AFTER_SALE_PROCESSING";
    if (*earned && done) {
      // Completion is set two days after the order, but not later than the demo's day, so nothing
      // is completed in its future.
      auto timed = on_referred_order_completed(
          db, order.id, std::min(order.created_at + 2 * kDay, DemoWorld::kBaseMs));
      if (!timed)
        return std::unexpected(failure(timed.error()));
    }
  }
  // Runs once, after the completions are recorded, since what is due depends on them.
  if (auto released = release_due_referral_commissions(db, DemoWorld::kBaseMs); !released)
    return std::unexpected(failure(released.error()));

  // Corrections of waiting relations, to another enabled programme.
  for (size_t i = 0; i < waiting.size() && i < 4; ++i) {
    const size_t target = i % 2 == 0 ? 3 : 8;
    // The corrections fall 10, 9, 8 and 7 days before the demo's day, ahead of the programmes
    // disabled 5 days before it.
    const int64_t at = DemoWorld::kBaseMs - (10 - static_cast<int64_t>(i)) * kDay;
    auto corrected = correct_relation(db, as(at), waiting[i], programs[target],
                                      "老板反馈推荐人填写错误，按沟通记录更正", at);
    // A VALIDATION_ERROR leaves that relation as it is and goes on with the next one.
    if (!corrected && corrected.error().code != "VALIDATION_ERROR")
      return std::unexpected(failure(corrected.error()));
  }
  // Relations voided by the platform are only shown.
  if (auto r = db.exec(
          "UPDATE referral_relations SET status = 'VOIDED', version = version + 1 WHERE id IN "
          "(SELECT id FROM referral_relations WHERE status = 'ACTIVE' AND first_order_state = "
          "'AWAITING_FIRST_ORDER' ORDER BY id DESC LIMIT 2)");
      !r)
    return r;
  // Row 2 is disabled 5 days before the demo's day plus 2 hours, row 5 plus 5 hours. Doing this
  // earlier would take these programmes away while owners are still being attributed.
  for (size_t i : disable_later) {
    const int64_t at = DemoWorld::kBaseMs - 5 * kDay + static_cast<int64_t>(i) * kHour;
    auto changed =
        change_program_status(db, as(at), programs[i], false, "推广合作到期，停止发放新推荐码", at);
    if (!changed)
      return std::unexpected(failure(changed.error()));
  }
  return {};
}

namespace {

void register_routes(RouteRegistry& routes, ModuleServices& services) {
  register_referral_routes(routes, services);
}

}  // namespace

// The schema hook also creates the settlement tables, so this module can be set up before the
// settlement one.
const DomainModule kReferralsModule{.name = "referrals",
                                    .create_schema = create_referral_schema,
                                    .register_routes = register_routes,
                                    .seed_demo = seed_referral_demo};

}  // namespace quvo::server::money
