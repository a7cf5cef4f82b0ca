// The order rules without HTTP: the transition and action tables and the share-plan checks.
#include <gtest/gtest.h>

#include "orders/order_rules.h"

#include "orders/order_monitor.h"
#include "orders/order_search.h"
#include "orders/orders.h"
#include "schema.h"
#include "test_support/server_process.h"

namespace quvo::server::orders {
namespace {

// The walk gathers each edge's target next to the two statuses that orders start in, so a status
// that no edge leads to is missing from the set at the end.
TEST(OrderRulesTest, TransitionTableCoversEveryStatusAndOnlyItsEdges) {
  std::set<std::string_view> reached = {"PENDING_QUOTE", "PENDING_PAYMENT"};  // where orders start
  for (const auto& t : transition_table()) {
    EXPECT_TRUE(is_order_status(t.from)) << t.from;
    EXPECT_TRUE(is_order_status(t.to)) << t.to;
    reached.insert(t.to);
  }
  // Comparing sizes is enough: the two start statuses and, by the checks above, the targets are
  // known names, and a set holds a name once, so 16 entries can only be the full list.
  EXPECT_EQ(reached.size(), kOrderStatuses.size()) << "a status no step leads to";
  struct Case {
    std::string_view from, to;
    bool allowed;
  };
  // Four edges that must exist, among them the way back from an unanswered assignment to the
  // queue, and four that must not: one jumps from payment into running work, the others lead out
  // of COMPLETED, CLOSED and REFUNDED.
  for (const Case& c : std::initializer_list<Case>{
           {"PENDING_ASSIGNMENT", "PENDING_SERVICE_PROVIDER_ACCEPTANCE", true},
           {"PENDING_SERVICE_PROVIDER_ACCEPTANCE", "PENDING_ASSIGNMENT", true},
           {"IN_PROGRESS", "PLATFORM_REVIEW", true},
           {"PENDING_OWNER_ACCEPTANCE", "ACCEPTANCE_ARBITRATION", true},
           {"PENDING_PAYMENT", "IN_PROGRESS", false},
           {"COMPLETED", "PENDING_ASSIGNMENT", false},
           {"CLOSED", "PENDING_QUOTE", false},
           {"REFUNDED", "COMPLETED", false},
       }) {
    EXPECT_EQ(can_transition(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
  }
}

TEST(OrderRulesTest, ActionsFollowStatusTeamAndInvitation) {
  struct Case {
    const char* name;
    std::string_view status;
    TeamState team;
    std::vector<std::string> actions;
  };
  // The values follow TeamState's fields: participants, removable collaborator, pending
  // invitation. Only `pair` has someone besides the lead, which is what brings
  // REMOVE_SERVICE_PROVIDER into its list.
  const TeamState solo{1, false, false}, pair{2, true, false}, inviting{1, false, true};
  for (const Case& c : std::initializer_list<Case>{
           {"queue", "PENDING_ASSIGNMENT", {}, {"VIEW", "ASSIGN"}},
           {"quote", "PENDING_QUOTE", {}, {"VIEW"}},
           {"awaiting acceptance", "PENDING_SERVICE_PROVIDER_ACCEPTANCE", solo, {"VIEW"}},
           {"waiting alone",
            "WAITING_START",
            solo,
            {"VIEW", "REASSIGN", "ADD_SERVICE_PROVIDER", "UPDATE_COLLABORATION_SHARES"}},
           {"running pair",
            "IN_PROGRESS",
            pair,
            {"VIEW", "REASSIGN", "ADD_SERVICE_PROVIDER", "UPDATE_COLLABORATION_SHARES",
             "REMOVE_SERVICE_PROVIDER", "CORRECT_PROGRESS", "REPORT_PROGRESS_ON_BEHALF"}},
           // A pending invitation freezes the plan: only its cancel and progress remain.
           {"running, invitation pending",
            "IN_PROGRESS",
            inviting,
            {"VIEW", "CANCEL_SERVICE_PROVIDER_INVITATION", "CORRECT_PROGRESS",
             "REPORT_PROGRESS_ON_BEHALF"}},
           {"review",
            "PLATFORM_REVIEW",
            solo,
            {"VIEW", "UPDATE_COLLABORATION_SHARES", "REVIEW_COMPLETION"}},
           {"completed", "COMPLETED", solo, {"VIEW"}},
       }) {
    // Vector equality covers content and order, so an extra action fails like a missing one, and
    // VIEW has to stay in front.
    EXPECT_EQ(available_actions(c.status, c.team), c.actions) << c.name;
  }
}

// Builds a request body from id and rate pairs. The rate is a JSON value and not an integer, so
// that a case can send 3333.5 or "6000" and reach the type check.
nlohmann::json shares(std::initializer_list<std::pair<const char*, nlohmann::json>> entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, rate] : entries)
    list.push_back({{"serviceProviderId", id}, {"rateBps", rate}, {"afterSaleCountEnabled", true}});
  return {{"collaborationShares", list}};
}

// Outside the two total cases, the refused numeric plans sum to 10,000, so the total can't be what
// refuses them: 3333.5 + 6666.5, 6000.0 + 4000, 5000 + 5000, 5000 + 3000 + 2000. The pair 10001
// and -1 does so too, which leaves the range check to answer. 6000.0 shows that the JSON type
// counts and not the value.
TEST(OrderRulesTest, SharePlansAreExactIntegersOverExactlyTheTeam) {
  const std::set<std::string> team = {"a", "b"};
  struct Case {
    const char* name;
    nlohmann::json body;
    PlanChange change;
    std::string code;  // empty: accepted
  };
  for (const Case& c : std::initializer_list<Case>{
           {"exact", shares({{"a", 6000}, {"b", 4000}}), PlanChange::kShares, ""},
           {"a zero rate", shares({{"a", 10000}, {"b", 0}}), PlanChange::kShares, ""},
           {"9,999", shares({{"a", 5999}, {"b", 4000}}), PlanChange::kShares,
            "COLLABORATION_SHARE_TOTAL_INVALID"},
           {"10,001", shares({{"a", 6001}, {"b", 4000}}), PlanChange::kShares,
            "COLLABORATION_SHARE_TOTAL_INVALID"},
           {"a fraction", shares({{"a", 3333.5}, {"b", 6666.5}}), PlanChange::kShares,
            "COLLABORATION_SHARE_RATE_INVALID"},
           {"a whole float", shares({{"a", 6000.0}, {"b", 4000}}), PlanChange::kShares,
            "COLLABORATION_SHARE_RATE_INVALID"},
           {"text", shares({{"a", "6000"}, {"b", 4000}}), PlanChange::kShares,
            "COLLABORATION_SHARE_RATE_INVALID"},
           {"over 10,000", shares({{"a", 10001}, {"b", -1}}), PlanChange::kShares,
            "COLLABORATION_SHARE_RATE_INVALID"},
           {"a duplicate", shares({{"a", 5000}, {"a", 5000}}), PlanChange::kShares,
            "COLLABORATION_SHARE_DUPLICATE_PROVIDER"},
           {"a missing provider", shares({{"a", 10000}}), PlanChange::kShares,
            "COLLABORATION_SHARE_PARTICIPANTS_MISMATCH"},
           {"an extra provider", shares({{"a", 5000}, {"b", 3000}, {"c", 2000}}),
            PlanChange::kShares, "COLLABORATION_SHARE_PARTICIPANTS_MISMATCH"},
           {"no plan", nlohmann::json::object(), PlanChange::kShares,
            "COLLABORATION_SHARES_REQUIRED"},
       }) {
    auto plan = read_share_plan(c.body, c.change, team);
    if (c.code.empty()) {
      // The message is built only when the check fails, so error() is read only from a plan that
      // has one.
      EXPECT_TRUE(plan) << c.name << ": " << plan.error().code;
    } else {
      ASSERT_FALSE(plan) << c.name;
      EXPECT_EQ(plan.error().status, 422) << c.name;
      EXPECT_EQ(plan.error().code, c.code) << c.name;
      EXPECT_FALSE(plan.error().message.empty());
    }
  }
  // One provider at 100 % is a whole plan for a share change, too few for an invitation.
  EXPECT_TRUE(read_share_plan(shares({{"a", 10000}}), PlanChange::kShares, {"a"}));
  // The same body as above under another change: its one entry sums to 10,000 and names exactly
  // the expected provider, so the minimum of entries is the rule left to break.
  auto lone = read_share_plan(shares({{"a", 10000}}), PlanChange::kReassign, {"a"});
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().code, "COLLABORATION_SHARE_TOO_FEW");
  EXPECT_EQ(lone.error().message, "合作分成至少需要 2 个参与打手");
}

// A data folder seeded before REJECT existed gets it: the base seed skips a dictionary that
// is already present, so the module adds its missing values itself.
TEST(OrderSchemaTest, AddsMissingDecisionValuesToAnExistingDataFolder) {
  std::string dir = testing::make_temp_dir();
  {
    // The handle lives in this block, so the database is closed before remove_tree deletes its
    // folder.
    auto db = Database::open(dir + "/db.sqlite3");
    ASSERT_TRUE(db);
    ASSERT_TRUE(server::create_schema(**db));
    ASSERT_TRUE(seed_base_records(**db));
    // Taking the value out after the full seed leaves the dictionary present but without REJECT,
    // the state the module's schema step has to complete.
    ASSERT_TRUE(
        (*db)->exec("DELETE FROM dictionary_items WHERE code = "
                    "'OWNER_REASSIGNMENT_DECISION' AND value = 'REJECT'"));
    ASSERT_TRUE(orders::create_schema(**db));
    ASSERT_TRUE(orders::create_schema(**db)) << "a second start changes nothing";
    // The inner query sorts before the values are joined, so the expected text checks the place
    // REJECT gets as well as its presence.
    auto values = (*db)->prepare(
        "SELECT group_concat(value, ',') FROM (SELECT value FROM dictionary_items WHERE code = "
        "'OWNER_REASSIGNMENT_DECISION' ORDER BY sort_order)");
    ASSERT_TRUE(values && values->step());
    EXPECT_EQ(values->text_at(0), "APPROVE,REJECT");
  }
  testing::remove_tree(dir);
}

// A data folder from before the keyword index and the progress column: its orders are
// indexed and their last progress filled once, at the next start.
TEST(OrderSchemaTest, AnOlderDataFolderGetsItsKeywordIndexAndLastProgress) {
  std::string dir = testing::make_temp_dir();
  {
    auto opened = Database::open(dir + "/db.sqlite3");
    ASSERT_TRUE(opened);
    Database& db = **opened;
    ASSERT_TRUE(server::create_schema(db));
    ASSERT_TRUE(orders::create_schema(db));
    // Takes the index away as if it had never been made. The triggers go too, or the INSERT into
    // orders below would write to a missing table, and order_search itself must be gone because
    // create_search_schema takes its presence as the sign that the orders are already indexed.
    ASSERT_TRUE(db.exec(
        "DROP TRIGGER orders_search_insert; DROP TRIGGER orders_search_delete; DROP TRIGGER "
        "orders_search_update; DROP TABLE order_search_tokens; DROP TABLE order_search;"));
    for (const char* table : {"order_progress_records", "order_timeline"}) {
      for (const char* event : {"insert", "delete", "update"}) {
        ASSERT_TRUE(db.exec(std::string("DROP TRIGGER ") + table + "_progress_at_" + event));
      }
    }
    // The index goes before the column, since SQLite refuses to drop a column an index still uses.
    // The new order has three different times, updated_at 9000, a timeline entry at 2000 and a
    // progress record at 3000, so the value filled in later shows where it came from.
    ASSERT_TRUE(db.exec(
        "DROP INDEX orders_monitor_progress; ALTER TABLE orders DROP COLUMN progress_at;"
        "INSERT INTO orders(id, order_no, status, owner_no, game_name, title, amount_minor, "
        "created_at, updated_at) VALUES(7, 'QV0007', 'IN_PROGRESS', 'V10001', '原神', "
        "'深境螺旋满星', '100', 1000, 9000);"
        "INSERT INTO order_timeline(order_id, sequence, to_status, actor_name, created_at) "
        "VALUES(7, 1, 'IN_PROGRESS', '系统', 2000);"
        "INSERT INTO order_progress_records(order_id, record_type, previous_percent, percent, "
        "description, actor_name, created_at) VALUES(7, 'SYSTEM', 0, 10, '推进', '系统', 3000);"));
    ASSERT_TRUE(orders::create_schema(db));
    ASSERT_TRUE(orders::create_schema(db)) << "a second start changes nothing";
    auto last = db.prepare("SELECT " + last_progress_sql() + " FROM orders o WHERE o.id = 7");
    ASSERT_TRUE(last && last->step());
    // 3000 is the progress record's time: later than the timeline's 2000, and not the order's
    // updated_at of 9000.
    EXPECT_EQ(last->int_at(0), 3000);
    last->reset();
    // The keywords of two and one characters go through the vocabulary's tokens, the six
    // characters of qv0007 through a phrase that also has to match a number stored in upper case.
    for (const char* keyword : {"螺旋", "qv0007", "满"}) {
      auto match = keyword_match(db, keyword);
      ASSERT_TRUE(match) << keyword;
      // A scan would find the order even if the index were empty, so the kind has to be settled
      // before the count means anything.
      ASSERT_EQ(match->kind, KeywordMatch::Kind::kIndex) << keyword;
      auto count = keyword_count(db, *match);
      ASSERT_TRUE(count);
      EXPECT_EQ(*count, 1) << keyword << " found once, also after the second start";
    }
  }
  testing::remove_tree(dir);
}

}  // namespace
}  // namespace quvo::server::orders
