// The orders' part of the demo world. The base seed wrote the orders' numbers, statuses and
// amounts; this part gives each one its record id, product, owner, team, history and timeline,
// and sets up the dispatch situations every dialog message needs: designated and free orders,
// usable, expired, forced and doubled change requests, multi-provider teams, pending
// invitations and owner requests in each state.
#include <algorithm>
#include <map>
#include <vector>

#include "accounts/accounts.h"
#include "orders/orders.h"
#include "orders/orders_internal.h"

namespace quvo::server::orders {
namespace {

// Walks the orders already in the database and gives each its people, dates and dispatch records.
// Seeder::load first reads the pools of providers, service types, games and owners; later steps
// draw from them with the shared world.random, so one added or reordered draw changes the choices
// after it. An order's position within its own status, not chance, decides which team or request
// situation it shows. The change requests come after that loop because they select on the
// designated provider it writes. The first error ends the run and is returned.
constexpr int64_t kDayMs = 86'400'000;
// Open requests and invitations stay open in the demo however late it is started.
constexpr int64_t kFarFutureMs = DemoWorld::kBaseMs + 3650 * kDayMs;

// Holds references, so the database and the world must outlive it. The pools start empty and pick
// has nothing to draw from until load has succeeded. seed_demo initialises the fields by position,
// so their order here matters.
struct Seeder {
  Database& db;
  DemoWorld& world;
  std::vector<int64_t> providers;  // every provider
  std::vector<int64_t> bookable;   // active and taking orders
  std::vector<int64_t> service_types;
  std::map<std::string, int64_t, std::less<>> games;
  int owner_count = 0;

  DemoStep run(std::string_view sql, const std::vector<DbValue>& values) {
    return run_statement(db, sql, values);
  }

  // Draws again until the id is not in except, so from must hold at least one id outside that list
  // or the loop does not end. The largest exclusion is two providers, for a team of three, which
  // is why load asks for at least three.
  int64_t pick(const std::vector<int64_t>& from, std::initializer_list<int64_t> except) {
    for (;;) {
      int64_t id = from[static_cast<size_t>(world.random.below(static_cast<int>(from.size())))];
      if (std::find(except.begin(), except.end(), id) == except.end())
        return id;
    }
  }

  // Callers draw at random and can repeat a provider, game and type, so this relies on
  // grant_service accepting a combination that was granted before.
  DemoStep capable(int64_t provider, int64_t game, int64_t type) {
    return accounts::grant_service(db, provider, game, type);
  }

  // A missing rate or leaving time is stored as NULL. Only a replaced provider is given a leaving
  // time.
  DemoStep join(int64_t order, int64_t provider, bool lead, const char* type, const char* status,
                std::optional<int64_t> rate, bool after_sale, int64_t at,
                std::optional<int64_t> left = std::nullopt) {
    return run(
        "INSERT INTO order_participants(order_id, provider_id, is_lead, participation_type, "
        "status, rate_bps, after_sale_count_enabled, joined_at, left_at) VALUES(?1, ?2, ?3, ?4, "
        "?5, ?6, ?7, ?8, ?9)",
        {order, provider, int64_t{lead}, std::string(type), std::string(status),
         rate ? DbValue(*rate) : DbValue(nullptr), int64_t{after_sale}, at,
         left ? DbValue(*left) : DbValue(nullptr)});
  }

  // The caller supplies the sequence, which must start at 1 for each order. It also selects the
  // reason text: 1 gets the dispatch reason, a later number the reassignment reason.
  DemoStep history(int64_t order, int sequence, const char* action, std::optional<int64_t> from,
                   int64_t to, int64_t progress, int64_t at) {
    return run(
        "INSERT INTO order_assignment_history(order_id, sequence, action, from_provider_id, "
        "to_provider_id, reason, progress_at_action, actor_name, created_at) VALUES(?1, ?2, ?3, "
        "?4, ?5, ?6, ?7, '王子轩', ?8)",
        {order, int64_t{sequence}, std::string(action), from ? DbValue(*from) : DbValue(nullptr),
         to, std::string(sequence == 1 ? "按老板需求与打手档期派单" : "原打手档期冲突，协调改派"),
         progress, at});
  }

  // The plan is only stored as JSON with the invitation; the participants' current rates stay as
  // they are. The far expiry replaces the usual 24-hour lifetime, so the invitation is still open
  // whenever the demo runs.
  DemoStep invitation(int64_t order, int64_t target, const char* type,
                      const std::vector<ShareEntry>& plan, int64_t at) {
    return run(
        "INSERT INTO service_provider_invitations(document_id, order_id, target_provider_id, "
        "invitation_type, status, plan_json, reason, requested_at, expires_at) VALUES(?1, ?2, "
        "?3, ?4, 'PENDING', ?5, '老板希望加快进度，邀请新打手加入', ?6, ?7)",
        {world.document_id(), order, target, std::string(type), plan_json(plan), at, kFarFutureMs});
  }

  // Plan entries name providers by document id, while the pools hold row ids. An unknown id or a
  // failed query gives an empty string, not an error.
  std::string document_of(int64_t provider) {
    auto row = db.prepare("SELECT document_id FROM service_providers WHERE id = ?1");
    return row && row->bind(1, provider).step() ? row->text_at(0) : std::string();
  }

  DemoStep load() {
    // The second column is the SQL condition itself, read as 1 or 0. Ordering by id keeps the pool
    // positions stable, so the same draw lands on the same provider.
    auto rows = db.prepare(
        "SELECT id, blocked = 0 AND work_status = 'AVAILABLE' FROM service_providers ORDER BY id");
    if (!rows)
      return std::unexpected(rows.error());
    while (rows->step()) {
      providers.push_back(rows->int_at(0));
      if (rows->int_at(1))
        bookable.push_back(rows->int_at(0));
    }
    auto types = db.prepare("SELECT id FROM service_types WHERE status = 'ENABLED' ORDER BY id");
    if (!types)
      return std::unexpected(types.error());
    while (types->step())
      service_types.push_back(types->int_at(0));
    // Games sharing a name collapse to the lowest id. The map sorts by name, so the query needs no
    // ORDER BY for the draws to be repeatable.
    auto game_rows = db.prepare("SELECT name, MIN(id) FROM games GROUP BY name");
    if (!game_rows)
      return std::unexpected(game_rows.error());
    while (game_rows->step())
      games.emplace(game_rows->text_at(0), game_rows->int_at(1));
    auto owners = db.prepare("SELECT COUNT(*) FROM owners");
    if (!owners || !owners->step())
      return std::unexpected("counting the owners");
    owner_count = static_cast<int>(owners->int_at(0));
    // These minimums protect the draws below: an empty pool leaves nothing to pick, and a team of
    // three needs three different providers.
    if (providers.size() < 3 || bookable.size() < 6 || service_types.empty() || games.empty() ||
        owner_count == 0)
      return std::unexpected("the orders need providers, service types, games and owners");
    return {};
  }
};

// Orders in these statuses get no lead, and therefore no team, history or invitation. CLOSED is
// among them; a status not named here counts as dispatched.
bool before_dispatch(std::string_view status) {
  return status == "PENDING_QUOTE" || status == "PENDING_OWNER_CONFIRMATION" ||
         status == "PENDING_PAYMENT" || status == "PENDING_ASSIGNMENT" || status == "CLOSED";
}

// An order in progress gets a multiple of ten from 10 to 80: a draw of 0 gives 10, a draw of 7
// gives 80. Only that status uses up a draw. WAITING_START and the statuses before dispatch fall
// through to 0.
int64_t progress_for(std::string_view status, DemoRandom& random) {
  if (status == "IN_PROGRESS")
    return 10 + random.below(8) * 10;
  if (status == "PLATFORM_REVIEW" || status == "PENDING_OWNER_ACCEPTANCE" ||
      status == "ACCEPTANCE_ARBITRATION" || status == "COMPLETED" ||
      status == "AFTER_SALE_PROCESSING" || status == "REFUND_PENDING" ||
      status == "PARTIALLY_REFUNDED" || status == "REFUNDED")
    return 100;
  return 0;
}

// The first status an order had when it was placed.
const char* created_as(std::string_view type) {
  return type == "CUSTOM" ? "PENDING_QUOTE" : "PENDING_PAYMENT";
}

// Some running orders have a distant deadline, so the monitor shows stalled progress beside
// the overdue ones on any day the demo is opened.
int64_t deadline_for(std::string_view status, int k, int64_t created) {
  if (status == "IN_PROGRESS" && k % 3 == 0)
    return kFarFutureMs;
  return created + 5 * kDayMs;
}

}  // namespace

// Opens no transaction of its own, so what was written before an error stays until the caller
// undoes it.
DemoStep seed_demo(Database& db, DemoWorld& world) {
  Seeder s{db, world, {}, {}, {}, {}, 0};
  if (auto r = s.load(); !r)
    return r;
  // Each provider serves a few games and service types.
  for (int64_t provider : s.providers) {
    // The three draws may coincide, so a provider ends up with one to three different pairs from
    // this loop.
    for (int k = 0; k < 3; ++k) {
      auto game = std::next(s.games.begin(), world.random.below(static_cast<int>(s.games.size())));
      if (auto r = s.capable(provider, game->second, world.random.pick(s.service_types)); !r)
        return r;
    }
  }
  struct Order {
    int64_t id;
    std::string status;
    std::string game_name;
    int64_t created;
  };
  std::vector<Order> orders;
  {
    // The rows are copied out in a scope of their own, so the select is finished before the loop
    // below updates the same table.
    auto rows = db.prepare("SELECT id, status, game_name, created_at FROM orders ORDER BY id");
    if (!rows)
      return std::unexpected(rows.error());
    while (rows->step())
      orders.push_back({rows->int_at(0), rows->text_at(1), rows->text_at(2), rows->int_at(3)});
  }
  // Counts the orders met so far in each status. The count before the increment is k, so the first
  // order of a status has k = 0, and the id order of the select keeps k stable.
  std::map<std::string, int, std::less<>> seen;
  // One counter numbers both kinds of request. After three owner requests, 50001 to 50003, the
  // first change request gets 60004.
  int request_no = 0;
  for (const auto& order : orders) {
    int k = seen[order.status]++;
    std::string_view status = order.status;
    auto game_it = s.games.find(order.game_name);
    // An order whose game name is not in the table falls back to the first game by name. Only
    // game_id is set from this; the order's own game_name is left alone.
    int64_t game = game_it != s.games.end() ? game_it->second : s.games.begin()->second;
    int64_t type = world.random.pick(s.service_types);
    // The two quote statuses must be CUSTOM, because created_as starts only that type at
    // PENDING_QUOTE. About one in ten of the other orders is CUSTOM too.
    std::string order_type = status == "PENDING_QUOTE" || status == "PENDING_OWNER_CONFIRMATION" ||
                                     world.random.below(10) == 0
                                 ? "CUSTOM"
                                 : "STANDARD";
    int64_t progress = progress_for(status, world.random);
    int64_t updated = order.created + (1 + world.random.below(72)) * 3'600'000;
    bool running = status == "WAITING_START" || status == "IN_PROGRESS";
    bool dispatchable = status == "PENDING_ASSIGNMENT" || running;
    // Every queue has candidates: a few bookable providers can serve each open order.
    if (dispatchable) {
      // The same provider can be drawn more than once, so this adds between one and four
      // candidates.
      for (int c = 0; c < 4; ++c) {
        if (auto r = s.capable(world.random.pick(s.bookable), game, type); !r)
          return r;
      }
    }
    std::optional<int64_t> designated;
    // Orders awaiting assignment alternate: k = 0, 2, 4 and so on are designated, the others free.
    // Nine such orders are needed to supply the five designated ones used by the change requests
    // below. In other statuses about three in ten are designated.
    if (status == "PENDING_ASSIGNMENT" ? k % 2 == 0 : world.random.below(10) < 3) {
      designated = dispatchable ? world.random.pick(s.bookable) : world.random.pick(s.providers);
      if (dispatchable) {
        if (auto r = s.capable(*designated, game, type); !r)
          return r;
      }
    }
    std::optional<int64_t> lead;
    int64_t assigned_at = order.created + 2 * 3'600'000;
    bool changed = false;
    if (!before_dispatch(status)) {
      // The designated provider normally leads. When k % 5 is 1, or nobody was designated, the
      // lead is drawn from every provider. That draw can hit the designated one by chance, so
      // changed compares the two ids instead of relying on k.
      lead = designated && k % 5 != 1 ? *designated : s.pick(s.providers, {});
      changed = designated && *lead != *designated;
    }
    // Relies on the owners being numbered from 100000 without gaps; the order lists look up the
    // owner's name by this number.
    std::string owner_no = numbered("V", 100'000 + world.random.below(s.owner_count));
    auto provider_no = [&](std::optional<int64_t> id) -> DbValue {
      if (!id)
        return nullptr;
      auto row = db.prepare("SELECT provider_no FROM service_providers WHERE id = ?1");
      if (row && row->bind(1, *id).step())
        return row->text_at(0);
      return nullptr;
    };
    // The values fill ?1 onward in order, so the id comes first although the WHERE clause stands
    // last. Without a lead, the assigned provider, its number and the service deadline are all
    // NULL.
    if (auto r = s.run(
            "UPDATE orders SET document_id = ?2, owner_no = ?3, game_id = ?4, service_type_id = "
            "?5, order_type = ?6, progress_percent = ?7, designated_provider_id = ?8, "
            "assigned_provider_id = ?9, service_provider_no = ?10, has_provider_changed = ?11, "
            "deadline_at = ?12, service_deadline_at = ?13, updated_at = ?14 WHERE id = ?1",
            {order.id, world.document_id(), owner_no, game, type, order_type, progress,
             designated ? DbValue(*designated) : DbValue(nullptr),
             lead ? DbValue(*lead) : DbValue(nullptr), provider_no(lead), int64_t{changed},
             deadline_for(status, k, order.created),
             lead ? DbValue(order.created + 4 * kDayMs) : DbValue(nullptr), updated});
        !r)
      return r;

    // The timeline: placed, then the status it is in now.
    const char* first = created_as(order_type);
    // append_timeline numbers entries in the order of the calls, so the creation entry has to be
    // written first. Its ApiError is reduced to the message, which is what a DemoStep carries.
    if (auto r =
            append_timeline(db, order.id, std::nullopt, first, "订单创建", "系统", order.created);
        !r)
      return std::unexpected(r.error().message);
    // An order still in its first status keeps a single entry. A STANDARD order in PENDING_PAYMENT
    // has one; a CUSTOM order there has two, starting from PENDING_QUOTE.
    if (status != first) {
      if (auto r = append_timeline(db, order.id, first, status, "", "系统", updated); !r)
        return std::unexpected(r.error().message);
    }
    if (!lead)
      continue;

    // The team: usually the lead alone, and in the running orders every kind of team.
    int scenario = status == "IN_PROGRESS" ? k % 10 : status == "WAITING_START" ? k % 4 + 10 : -1;
    int64_t lead_id = *lead;
    if (scenario == 3) {
      // A replaced lead: his rate stays in the plan for the work he did.
      int64_t former = s.pick(s.providers, {lead_id});
      if (auto r = s.join(order.id, former, false, "INITIAL", "REPLACED", 2000, true, assigned_at,
                          assigned_at + kDayMs);
          !r)
        return r;
      if (auto r = s.join(order.id, lead_id, true, "REPLACEMENT", "ACTIVE", 8000, true,
                          assigned_at + kDayMs);
          !r)
        return r;
      if (auto r = s.history(order.id, 1, "ASSIGN", std::nullopt, former, 0, assigned_at); !r)
        return r;
      if (auto r = s.history(order.id, 2, "REASSIGN", former, lead_id, 20, assigned_at + kDayMs);
          !r)
        return r;
      // The update above set this flag by comparing the lead with the designated provider, which
      // says nothing about a lead replaced after dispatch.
      if (auto r = s.run("UPDATE orders SET has_provider_changed = 1 WHERE id = ?1", {order.id});
          !r)
        return r;
      // The general path would add the lead a second time and write another history entry with
      // sequence 1.
      continue;
    }
    // Rates are in basis points and add up to 10,000 in each team; the trio gives the odd point to
    // the lead (3334 + 3333 + 3333). The lead must stay first, since the loop below marks entry 0
    // as lead.
    std::vector<std::pair<int64_t, int64_t>> team = {{lead_id, 10'000}};
    if (scenario == 1 || scenario == 12)
      team = {{lead_id, 6000}, {s.pick(s.providers, {lead_id}), 4000}};
    if (scenario == 2) {
      int64_t second = s.pick(s.providers, {lead_id});
      team = {{lead_id, 3334}, {second, 3333}, {s.pick(s.providers, {lead_id, second}), 3333}};
    }
    // Members join an hour apart, so the third joins two hours after the lead. Only the lead has
    // after-sale counting enabled.
    for (size_t m = 0; m < team.size(); ++m) {
      if (auto r =
              s.join(order.id, team[m].first, m == 0, m == 0 ? "INITIAL" : "COLLABORATOR", "ACTIVE",
                     team[m].second, m == 0, assigned_at + static_cast<int64_t>(m) * 3'600'000);
          !r)
        return r;
    }
    if (auto r = s.history(order.id, 1, designated && !changed ? "ASSIGN" : "ASSIGN", std::nullopt,
                           lead_id, 0, assigned_at);
        !r)
      return r;
    if (team.size() > 1) {
      if (auto r = s.run("UPDATE orders SET fulfillment_mode = 'MULTI' WHERE id = ?1", {order.id});
          !r)
        return r;
    }
    // The team here is the lead alone, so excluding the lead is enough to keep the target from
    // being an active participant already.
    if (scenario == 4 || scenario == 5 || scenario == 11) {
      // A pending invitation to a provider who can take the order.
      int64_t target = s.pick(s.bookable, {lead_id});
      if (auto r = s.capable(target, game, type); !r)
        return r;
      // A replacement plan leaves the lead 3000 and gives the target 7000; a collaborator plan is
      // the reverse. Either way the shares total 10,000.
      bool replacement = scenario != 5;
      std::vector<ShareEntry> plan = {{s.document_of(lead_id), replacement ? 3000 : 7000, true},
                                      {s.document_of(target), replacement ? 7000 : 3000, false}};
      if (auto r = s.invitation(order.id, target, replacement ? "REPLACEMENT" : "COLLABORATOR",
                                plan, updated);
          !r)
        return r;
    }
    if (scenario >= 6 && scenario <= 8) {
      static constexpr const char* kOwnerStates[] = {"PENDING", "APPROVED", "REJECTED"};
      int64_t preferred = s.pick(s.bookable, {lead_id});
      if (auto r = s.capable(preferred, game, type); !r)
        return r;
      // Scenarios 6, 7 and 8 index the three states in order. The pending request stores no
      // preferred provider, decision reason or decision time; the decided ones are dated an hour
      // after the order's last update.
      const char* state = kOwnerStates[scenario - 6];
      if (auto r = s.run(
              "INSERT INTO owner_reassignment_requests(document_id, request_no, order_id, "
              "preferred_provider_id, status, reason, decision_reason, decided_at, created_at) "
              "VALUES(?1, ?2, ?3, ?4, ?5, '打手沟通不及时，希望更换打手', ?6, ?7, ?8)",
              {world.document_id(), numbered("ORR", 50'000 + ++request_no), order.id,
               scenario == 6 ? DbValue(nullptr) : DbValue(preferred), std::string(state),
               scenario == 6 ? DbValue(nullptr) : DbValue(std::string("已与老板电话确认处理结果")),
               scenario == 6 ? DbValue(nullptr) : DbValue(updated + 3'600'000), updated});
          !r)
        return r;
    }
  }

  // Change requests on designated orders waiting for dispatch: one usable, one expired, one
  // expired but forced, two usable on one order, one awaiting the owner and one rejected.
  auto waiting = db.prepare(
      "SELECT id, designated_provider_id, game_id, service_type_id, created_at FROM orders WHERE "
      "status = 'PENDING_ASSIGNMENT' AND designated_provider_id IS NOT NULL ORDER BY id LIMIT 5");
  if (!waiting)
    return std::unexpected(waiting.error());
  struct Waiting {
    int64_t id, designated, game, type, created;
  };
  // Copied into a vector first, so the select has been read to its end before the inserts begin.
  std::vector<Waiting> designated_orders;
  while (waiting->step()) {
    designated_orders.push_back({waiting->int_at(0), waiting->int_at(1), waiting->int_at(2),
                                 waiting->int_at(3), waiting->int_at(4)});
  }
  struct RequestSeed {
    const char* status;
    bool expired;
    bool forced;
  };
  const std::vector<std::vector<RequestSeed>> kRequests = {
      {{"APPROVED", false, false}},
      {{"APPROVED", true, false}},
      {{"APPROVED", true, true}},
      {{"APPROVED", false, false}, {"APPROVED", false, false}},
      {{"PENDING_OWNER", false, false}, {"REJECTED", false, false}},
  };
  // Row i of the table goes to the i-th designated order. With fewer than five such orders the
  // last situations are simply not created.
  for (size_t i = 0; i < designated_orders.size() && i < kRequests.size(); ++i) {
    const Waiting& order = designated_orders[i];
    for (const auto& request : kRequests[i]) {
      int64_t proposed = s.pick(s.bookable, {order.designated});
      if (auto r = s.capable(proposed, order.game, order.type); !r)
        return r;
      // Requests are dated an hour after the order was placed. An expired one lapses at hour 25,
      // and a forced one is forced at hour 49, after its expiry.
      int64_t requested = order.created + 3'600'000;
      if (auto r = s.run(
              "INSERT INTO service_provider_change_requests(document_id, request_no, order_id, "
              "original_provider_id, proposed_provider_id, status, reason, requested_at, "
              "expires_at, forced_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
              {world.document_id(), numbered("SCR", 60'000 + ++request_no), order.id,
               order.designated, proposed, std::string(request.status),
               std::string("指定打手本周无法接单，建议更换同段位打手"), requested,
               request.expired ? requested + kDayMs : kFarFutureMs,
               request.forced ? DbValue(requested + 2 * kDayMs) : DbValue(nullptr)});
          !r)
        return r;
    }
  }
  // Half of the orders name a package bound to their game, so package counts and the
  // delete refusal have orders to find.
  return s.run(
      "UPDATE orders SET package_id = (SELECT b.package_id FROM package_games b WHERE b.game_id "
      "= orders.game_id ORDER BY b.package_id LIMIT 1) WHERE id % 2 = 0",
      {});
}

}  // namespace quvo::server::orders
