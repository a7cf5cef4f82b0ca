// Audit logs, encryption policies and the operations centre over HTTP.
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "database.h"
#include "schema.h"
#include "system/outbox.h"
#include "system/system_api_fixture.h"
#include "test_support/temp_database.h"

namespace quvo::server::testing {
namespace {

// The helpers are static and reach the running server through the fixture's static members. Reads
// go over plain HTTP, policy changes go through an EncryptingClient, and some tests open the
// server's own database file to look up or arrange rows.
class AuditAndOperationsApiTest : public SystemApiTest {
 protected:
  static nlohmann::json audit_page(const std::string& query) {
    return get("/esports/v1/audit-logs?" + query).json();
  }
  static std::unique_ptr<Database> open_db() {
    // A second connection to the file the running server works on, so rows changed here are what
    // its later reads find. A failed open comes back as a null pointer, which the tests assert on
    // before using it.
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    return db ? std::move(*db) : nullptr;
  }
  // Builds the PATCH for an EncryptingClient to send. `version` must be the one last read for that
  // policy, because it travels as expectedVersion.
  static EncryptedCall policy_call(const std::string& op, bool on, int64_t version) {
    EncryptedCall call;
    call.method = "PATCH";
    call.target = "/admin/api-encryption/v1/policies/" + op;
    call.operation_id = "api_encryption_admin_patch_policy";
    call.headers = bearer(admin_token_);
    // A new key for each call keeps two policy changes in one test from looking like a repeat of
    // the same request.
    call.headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    call.body = nlohmann::json{{"encryptionRequired", on},
                               {"expectedVersion", version},
                               {"reason", "调整接口加密要求"}}
                    .dump();
    return call;
  }
  static nlohmann::json policy(const std::string& op) {
    auto body = get("/admin/api-encryption/v1/policies").json();
    for (auto& p : body["data"]) {
      if (p["operationId"] == op)
        return p;
    }
    // An unknown operation gives JSON null rather than an error, so a test should check is_null()
    // before it relies on fields such as the version.
    return nullptr;
  }
};

TEST_F(AuditAndOperationsApiTest, TheAuditListFiltersExactlyAndShowsNewestFirst) {
  // Two writes of this suite's own, with a reason that would be a formula in a careless sheet.
  auto created = send("POST", "/esports/v1/dictionaries",
                      nlohmann::json{{"code", "AUDITED"},
                                     {"name", "审计字典"},
                                     {"audiences", {"ADMIN"}},
                                     {"sortOrder", 0},
                                     {"reason", "=1+1 审计原因"}});
  ASSERT_EQ(created.status, 200) << created.body;
  // The id the server put on this reply is the link to the audit entry: the entry must carry the
  // same one.
  std::string request_id = created.header("x-request-id").value_or("");

  // The actor is given in another case on purpose: that filter is a contains match on lowered
  // text, while module and business number must match in full.
  auto page = audit_page("module=DICTIONARY&targetBusinessNo=AUDITED&actor=ADMIN@quvo");
  // Asserted rather than expected, since the next line takes element 0.
  ASSERT_EQ(page["data"].size(), 1u) << page;
  const auto& entry = page["data"][0];
  EXPECT_EQ(entry["requestId"], request_id);
  EXPECT_EQ(entry["actorType"], "ADMIN");
  // A creation has no earlier state, so its before summary is JSON null while the after summary
  // holds the new definition.
  EXPECT_EQ(entry["beforeSummary"], nullptr);
  EXPECT_EQ(entry["afterSummary"]["code"], "AUDITED");
  // Exact, not contains.
  EXPECT_EQ(audit_page("targetBusinessNo=AUDITE")["meta"]["total"], 0);
  // One letter short of DICTIONARY, so a prefix or contains match on the module would wrongly find
  // the entry.
  EXPECT_EQ(audit_page("module=DICTIONAR&targetBusinessNo=AUDITED")["meta"]["total"], 0);

  std::string at = entry["occurredAt"];
  // Inclusive bounds: the entry's own instant is inside both.
  EXPECT_EQ(audit_page("targetBusinessNo=AUDITED&from=" + at + "&to=" + at)["meta"]["total"], 1);
  // The times are compared as text, which puts them in time order as long as they share one
  // fixed-width format. Starting at 1 compares neighbours and skips the loop when there are fewer
  // than two entries.
  auto all = audit_page("pageSize=100")["data"];
  for (size_t i = 1; i < all.size(); ++i)
    EXPECT_GE(all[i - 1]["occurredAt"].get<std::string>(), all[i]["occurredAt"].get<std::string>());
  // A time that cannot be read is refused, not dropped, because dropping it would quietly return
  // an unfiltered list.
  EXPECT_EQ(get("/esports/v1/audit-logs?from=yesterday").status, 400);
}

TEST_F(AuditAndOperationsApiTest, TheExportWritesTextCellsAsStringsNeverFormulas) {
  auto created = send("POST", "/esports/v1/dictionaries",
                      nlohmann::json{{"code", "EXPORTED"},
                                     {"name", "导出字典"},
                                     {"audiences", {"ADMIN"}},
                                     {"sortOrder", 0},
                                     {"reason", "=1+1+1"}});
  ASSERT_EQ(created.status, 200);
  // The business number narrows the export to this test's entry, so the sheet searched below holds
  // little else.
  auto file = get("/esports/v1/audit-logs/export?targetBusinessNo=EXPORTED");
  ASSERT_EQ(file.status, 200) << file.body.substr(0, 300);
  EXPECT_NE(file.header("content-type").value_or("").find("spreadsheetml"), std::string::npos);
  std::string dir = make_temp_dir();
  {
    // The inner block closes the stream, and so flushes the file, before unzip reads it. Binary
    // mode keeps the zip bytes unchanged.
    std::ofstream out(dir + "/audit.xlsx", std::ios::binary);
    out << file.body;
  }
  // An xlsx file is a zip archive, so the test needs an unzip command on the machine that runs it.
  ASSERT_EQ(std::system(("cd " + dir + " && unzip -qo audit.xlsx").c_str()), 0);
  std::stringstream sheet;
  sheet << std::ifstream(dir + "/xl/worksheets/sheet1.xml").rdbuf();
  // Streamed sheets keep their strings inline; a formula would be an <f> element.
  EXPECT_EQ(sheet.str().find("<f>"), std::string::npos) << sheet.str().substr(0, 500);
  // This also proves that the sheet was found and read: an empty string would pass the search for
  // a formula above.
  EXPECT_NE(sheet.str().find("<t>=1+1+1</t>"), std::string::npos) << sheet.str().substr(0, 2000);
  remove_tree(dir);
}

TEST_F(AuditAndOperationsApiTest, AppPoliciesAreListedAndSwitchableUnlessLocked) {
  auto legacy = policy("legacy_app_post_login");
  // The version of this policy is used further down, so a missing policy has to stop the test
  // here.
  ASSERT_FALSE(legacy.is_null());
  EXPECT_EQ(legacy["surface"], "app");
  EXPECT_EQ(legacy["clientSurface"], "LEGACY");
  EXPECT_EQ(policy("mini_program_get_catalogue")["clientSurface"], "MINI_PROGRAM");
  auto external = policy("payment_callback_post_notify");
  EXPECT_EQ(external["mode"], "SIGNED_EXTERNAL");
  EXPECT_EQ(external["locked"], true);
  auto payment = policy("owner_app_post_payment");
  EXPECT_EQ(payment["lockReason"], "支付请求涉及金额，必须加密传输");

  EncryptingClient client(server_->port());
  auto switched = client.send(policy_call("legacy_app_post_login", false, legacy["version"]));
  ASSERT_EQ(switched.status, 200) << switched.body;
  EXPECT_EQ(switched.json()["data"]["encryptionRequired"], false);
  // The version sent is the one just read and the earlier switch touched another policy, so the
  // 409 comes from the lock and not from a stale version.
  auto refused = client.send(policy_call("owner_app_post_payment", false, payment["version"]));
  EXPECT_EQ(refused.status, 409);
  // Read again from the server to show that the refused change left nothing behind.
  EXPECT_EQ(policy("owner_app_post_payment")["encryptionRequired"], true);

  // The bootstrap names this server's operations only.
  EncryptingClient fresh(server_->port());
  // The app operations used above, such as legacy_app_post_login, carry "_app_" in their ids, so
  // that fragment marks an id that does not belong in this list.
  for (const auto& id : fresh.bootstrap()["requiredOperationIds"])
    EXPECT_EQ(id.get<std::string>().find("_app_"), std::string::npos) << id;
}

TEST_F(AuditAndOperationsApiTest, AnExportBeyondTheRowLimitIsRefusedWhole) {
  auto db = open_db();
  ASSERT_NE(db, nullptr);
  // With the limit at 1, two audit entries are enough to go over it, so the test needs no bulk
  // data.
  ASSERT_TRUE(db->exec(
      "UPDATE configuration_domains SET settings = json_set(settings, '$.exportMaxRows', 1) "
      "WHERE domain_code = 'FILE_NOTIFICATION'"));
  auto refused = get("/esports/v1/audit-logs/export");
  EXPECT_EQ(refused.status, 422) << refused.body.substr(0, 300);
  EXPECT_EQ(refused.json()["error"]["code"], "EXPORT_ROW_LIMIT_EXCEEDED");
  // The refusal reports how many rows matched, which must be more than the limit of 1 set above.
  EXPECT_GT(refused.json()["error"]["details"]["total"].get<int64_t>(), 1);
}

TEST_F(AuditAndOperationsApiTest, AFailedPolicyReadRefusesThePlainRequest) {
  auto db = open_db();
  ASSERT_NE(db, nullptr);
  // Renaming the table makes the policy lookup fail while the rest of the database still works.
  // The server must then refuse the request instead of assuming that plain text is allowed.
  ASSERT_TRUE(db->exec("ALTER TABLE api_encryption_policies RENAME TO policies_away"));
  auto reply = get("/esports/v1/dictionaries");
  // The table gets its name back before the reply is judged, so the outcome of the checks cannot
  // leave the server without its policies.
  ASSERT_TRUE(db->exec("ALTER TABLE policies_away RENAME TO api_encryption_policies"));
  EXPECT_EQ(reply.status, 503) << reply.body;
  EXPECT_EQ(reply.json()["error"]["code"], "API_ENCRYPTION_POLICY_UNAVAILABLE");
  EXPECT_TRUE(reply.header("retry-after").has_value());
  // The same request works again without a restart, so the failed read was not remembered.
  EXPECT_EQ(get("/esports/v1/dictionaries").status, 200);
}

TEST_F(AuditAndOperationsApiTest, UsersAreFoundByNumberWithTheirProfileMasked) {
  auto db = open_db();
  ASSERT_NE(db, nullptr);
  auto find = db->prepare("SELECT owner_no FROM owners WHERE phone IS NOT NULL LIMIT 1");
  ASSERT_TRUE(find && find->step());
  std::string owner_no = find->text_at(0);
  // An unfinished SELECT keeps a read transaction open in SQLite. Resetting it ends that before
  // the server is asked for the same owner.
  find->reset();
  auto owner = get("/esports/v1/users/" + owner_no).json()["data"];
  EXPECT_EQ(owner["accountType"], "OWNER");
  std::string phone = owner["profile"]["phone"];
  // The number itself is not compared; the run of asterisks is enough to show that it was masked.
  EXPECT_NE(phone.find("****"), std::string::npos) << phone;
  EXPECT_EQ(owner["profile"]["nickname"], owner["profile"]["displayName"]);
  // A blocked user says so in the profile too, which the direct-conversation dialog reads.
  auto blocked = db->prepare("SELECT owner_no FROM owners WHERE blocked = 1 LIMIT 1");
  ASSERT_TRUE(blocked && blocked->step());
  auto stopped = get("/esports/v1/users/" + blocked->text_at(0)).json()["data"];
  // The number was taken from the row in the line above, so the statement can be let go now.
  blocked->reset();
  EXPECT_EQ(stopped["blocked"], true);
  EXPECT_EQ(stopped["profile"]["blocked"], true);
  // An unmatched number and one with a different first letter get the same answer: not found,
  // rather than a validation error.
  EXPECT_EQ(get("/esports/v1/users/V99999999").status, 404);
  EXPECT_EQ(get("/esports/v1/users/X12345").status, 404);
}

TEST_F(AuditAndOperationsApiTest, OnlyDeadEventsAreRetried) {
  auto dead = get("/esports/v1/outbox/dead?page=1&pageSize=5").json();
  // The test depends on the server's data already holding a dead event, and stops here if there is
  // none.
  ASSERT_GT(dead["data"].size(), 0u) << dead;
  std::string id = dead["data"][0]["documentId"];
  // The id is captured from the first dead event, so repeated calls act on the same one. The
  // default reason is long enough to be accepted.
  auto retry = [&](const std::string& reason = "渠道恢复后人工重试") {
    return send("POST", "/esports/v1/outbox/" + id + "/retry", nlohmann::json{{"reason", reason}});
  };
  // Three characters are too few for a reason. This refusal must leave the event dead, because the
  // retry that follows has to succeed.
  EXPECT_EQ(retry("四个字").status, 400);
  auto first = retry();
  ASSERT_EQ(first.status, 200) << first.body;
  // The first retry took the event out of the dead state, so the same request now conflicts
  // instead of queueing it twice.
  auto again = retry();
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json()["error"]["code"], "OUTBOX_EVENT_NOT_DEAD");
  EXPECT_EQ(send("POST", "/esports/v1/outbox/EVT99999999/retry",
                 nlohmann::json{{"reason", "渠道恢复后人工重试"}})
                .status,
            404);
}

TEST_F(AuditAndOperationsApiTest, EachMissingPermissionIsRefusedWith403) {
  EncryptingClient client(server_->port());
  std::string password = demo_account_password(server_->data_dir(), "auditor@quvo.local");
  std::string auditor = login(client, "auditor@quvo.local", password).json()["data"]["token"];
  // The read-only auditor reads the audit trail and nothing of the rest.
  EXPECT_EQ(get("/esports/v1/audit-logs", auditor).status, 200);
  // Reads and writes from several modules, each of which must refuse a signed-in user who lacks
  // its permission.
  const std::pair<const char*, const char*> refused[] = {
      {"GET", "/esports/v1/dictionaries"},
      {"POST", "/esports/v1/dictionaries"},
      {"GET", "/admin/error-message-center/v1/types"},
      {"PATCH", "/admin/error-message-center/v1/messages/dictionary.locked"},
      {"GET", "/admin/api-encryption/v1/policies"},
      {"GET", "/esports/v1/users/V10001"},
      {"GET", "/esports/v1/outbox/dead"},
      {"POST", "/esports/v1/outbox/EVT00000001/retry"},
  };
  for (const auto& [method, target] : refused) {
    // The writes send an empty object, which lacks the fields they need. Getting 403 and not 400
    // shows that the permission is checked before the body.
    auto reply = std::string(method) == "GET" ? get(target, auditor)
                                              : send(method, target, std::string("{}"), auditor);
    EXPECT_EQ(reply.status, 403) << method << " " << target << " " << reply.body;
  }
}

TEST(OutboxDispatchTest, AnEventIsDeadAfterABoundedRoundOfFailures) {
  TempDatabase temp;
  ASSERT_TRUE(create_schema(temp.db()));
  ASSERT_TRUE(system::create_outbox_schema(temp.db()));
  {
    // The event is committed and the transaction closed before the dispatch rounds begin.
    Transaction tx(temp.db());
    ASSERT_TRUE(system::enqueue(tx, {.event_type = "ORDER_COMPLETED",
                                     .aggregate_type = "ORDER",
                                     .aggregate_business_no = "O1"}));
    ASSERT_TRUE(tx.commit());
  }
  // Reads state and attempt count as one text, such as "PENDING/1". The table holds a single event
  // here, so the query needs no filter.
  auto status = [&] {
    auto q = temp.db().prepare("SELECT status, attempts FROM outbox_events");
    q->step();
    return q->text_at(0) + "/" + std::to_string(q->int_at(1));
  };
  auto failing = [](const DomainEvent&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("渠道不可用"));
  };
  // Each round fails once and leaves the event pending with one more attempt. If the limit were 3,
  // this would see PENDING/1 and PENDING/2, and the round after the loop DEAD/3.
  for (int i = 1; i < system::kMaxOutboxAttempts; ++i) {
    ASSERT_EQ(system::dispatch_outbox(temp.db(), failing), 0);
    EXPECT_EQ(status(), "PENDING/" + std::to_string(i));
  }
  ASSERT_EQ(system::dispatch_outbox(temp.db(), failing), 0);
  EXPECT_EQ(status(), "DEAD/" + std::to_string(system::kMaxOutboxAttempts));
  // A dead event is not tried again until an operator retries it.
  int calls = 0;
  // This listener would succeed, so a count of 0 means that the event was not offered, not that it
  // failed again.
  auto counting = [&](const DomainEvent&) -> std::expected<void, std::string> {
    ++calls;
    return {};
  };
  ASSERT_EQ(system::dispatch_outbox(temp.db(), counting), 0);
  EXPECT_EQ(calls, 0);
}

// The delivery the dispatcher tests watch: what was handed on, in order.
class Deliveries {
 public:
  system::OutboxDelivery delivery() {
    // The function keeps a pointer to this object, so a Deliveries must outlive the dispatcher
    // that was given it.
    return [this](const DomainEvent& event) -> std::expected<void, std::string> {
      // The dispatcher may call this from its own thread while the test waits, so the list is
      // touched under the mutex.
      std::lock_guard lock(mutex_);
      types_.push_back(event.type);
      changed_.notify_all();
      return {};
    };
  }
  // The types delivered once `count` have arrived (or what arrived within a generous wait).
  std::vector<std::string> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate also covers events that arrived before the wait began. On a timeout the short
    // list is returned, so the test fails on its comparison instead of hanging.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return types_.size() >= count; });
    return types_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> types_;
};

// Returns void because the ASSERT macros need it; a failed one leaves this helper and not the
// calling test.
void enqueue_event(Database& db, const std::string& type) {
  Transaction tx(db);
  system::OutboxEvent event;
  event.event_type = type;
  event.aggregate_type = "ORDER";
  ASSERT_TRUE(system::enqueue(tx, event));
  ASSERT_TRUE(tx.commit());
}

TEST(OutboxDispatchTest, TheServersDispatcherDeliversWhatIsPendingAtStartAndWhenWoken) {
  TempDatabase temp;
  ASSERT_TRUE(create_schema(temp.db()));
  ASSERT_TRUE(system::create_outbox_schema(temp.db()));
  enqueue_event(temp.db(), "ORDER_COMPLETED");
  // Left by a server that stopped while delivering it.
  enqueue_event(temp.db(), "SETTLEMENT_RELEASED");
  ASSERT_TRUE(
      temp.db().exec("UPDATE outbox_events SET status = 'PROCESSING', attempts = 1 "
                     "WHERE topic = 'SETTLEMENT_RELEASED'"));
  // The dispatcher gets its connections from a pool on the test's database file, so it sees what
  // is enqueued through temp.db().
  DatabasePool pool(temp.dir() + "/db.sqlite3");
  Deliveries seen;
  {
    // A tick far away: only the start and the wake-up deliver.
    system::OutboxDispatcher dispatcher(pool, seen.delivery(), std::chrono::hours(1));
    // The interrupted event must arrive as well as the pending one, and in the order in which they
    // were enqueued.
    EXPECT_EQ(seen.wait_for(2),
              (std::vector<std::string>{"ORDER_COMPLETED", "SETTLEMENT_RELEASED"}));
    enqueue_event(temp.db(), "NOTIFICATION_PUSH");
    // The next tick is an hour off and wait_for gives up after 20 seconds, so the third event
    // arrives in time only through this call.
    dispatcher.wake();
    EXPECT_EQ(seen.wait_for(3).size(), 3u);
  }
  // Read after the dispatcher's scope has closed. A delivery is recorded in `seen` before its
  // function returns, so wait_for alone does not show that the row was already marked.
  auto rows = temp.db().prepare("SELECT topic, status, attempts FROM outbox_events ORDER BY id");
  ASSERT_TRUE(rows);
  std::vector<std::string> states;
  while (rows->step())
    states.push_back(rows->text_at(0) + " " + rows->text_at(1) + " " +
                     std::to_string(rows->int_at(2)));
  // The interrupted event started with attempts = 1, and its new delivery made it 2; the other two
  // were delivered at their first attempt.
  EXPECT_EQ(states, (std::vector<std::string>{"ORDER_COMPLETED DELIVERED 1",
                                              "SETTLEMENT_RELEASED DELIVERED 2",
                                              "NOTIFICATION_PUSH DELIVERED 1"}));
}

TEST(OutboxDispatchTest, AnEventBeingDeliveredIsNotTakenByASecondDispatcher) {
  TempDatabase temp;
  ASSERT_TRUE(create_schema(temp.db()));
  ASSERT_TRUE(system::create_outbox_schema(temp.db()));
  enqueue_event(temp.db(), "ORDER_COMPLETED");
  auto other = temp.open_another();
  ASSERT_TRUE(other);
  // -1 means that the inner round has not finished yet, and -2 that it failed, so a result of 0
  // can only come from a round that ran and delivered nothing.
  int calls = 0, nested = -1;
  system::OutboxDelivery deliver = [&](const DomainEvent&) -> std::expected<void, std::string> {
    ++calls;
    // Another dispatcher runs while this delivery is under way.
    if (nested < 0) {
      // Runs on a second connection to the same database, inside the first delivery. The event
      // must already be marked as taken there, or it would be delivered twice.
      auto round = system::dispatch_outbox(**other, deliver);
      nested = round ? *round : -2;
    }
    return {};
  };
  EXPECT_EQ(system::dispatch_outbox(temp.db(), deliver), 1);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(calls, 1);
}

TEST(OutboxDispatchTest, AThrowingListenerIsAFailedAttemptNotACrash) {
  EventBus bus;
  // The returned subscription is held in a variable for the length of the test, so the listener is
  // still in place when the event is delivered.
  auto subscription =
      bus.subscribe([](const DomainEvent&) { throw std::runtime_error("listener broke"); });
  DomainEvent event;
  event.type = "ORDER_COMPLETED";
  // The exception has to come back as the error of the delivery, with its message kept, because
  // that is how a dispatcher learns that an attempt failed.
  auto outcome = system::bus_delivery(bus)(event);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().find("listener broke"), std::string::npos);
}

}  // namespace
}  // namespace quvo::server::testing
