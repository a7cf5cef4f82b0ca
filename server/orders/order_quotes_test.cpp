// Quotes of custom orders: the command rules, and the commands over HTTP against the real server
// and its demo world.
#include <gtest/gtest.h>

#include <functional>

#include "crypto.h"
#include "orders/order_quotes.h"
#include "orders/orders.h"
#include "schema.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

using orders::QuoteCommand;

// Checks the quote rules first as plain functions and then through a running server. For the API
// tests the fixture starts a server, logs in over HTTP and opens the server's own SQLite file on a
// second connection, so a test can compare a reply with the stored rows or move a quote's expiry.
// Commands carry the order version last seen; a successful one raises it and a refused one leaves
// it, which is why the tests thread that number from call to call. Orders are picked from the demo
// data by state, not by fixed id.
TEST(QuoteRulesTest, EachCommandNeedsItsOrderState) {
  struct Case {
    QuoteCommand command;
    const char* type;
    const char* status;
    bool active;
    bool allowed;
  };
  // The cases pair an allowed state with near misses that differ in the status, the order type or
  // the presence of an ACTIVE quote, so a failure points at the condition that slipped.
  const Case cases[] = {
      {QuoteCommand::kSubmit, "CUSTOM", "PENDING_QUOTE", false, true},
      {QuoteCommand::kSubmit, "CUSTOM", "PENDING_QUOTE", true, false},
      {QuoteCommand::kSubmit, "CUSTOM", "PENDING_OWNER_CONFIRMATION", false, false},
      {QuoteCommand::kSubmit, "STANDARD", "PENDING_QUOTE", false, false},
      {QuoteCommand::kReplace, "CUSTOM", "PENDING_OWNER_CONFIRMATION", true, true},
      {QuoteCommand::kReplace, "CUSTOM", "PENDING_OWNER_CONFIRMATION", false, false},
      {QuoteCommand::kReplace, "CUSTOM", "PENDING_QUOTE", false, false},
      {QuoteCommand::kRestore, "CUSTOM", "PENDING_QUOTE", false, true},
      {QuoteCommand::kRestore, "CUSTOM", "PENDING_OWNER_CONFIRMATION", true, true},
      {QuoteCommand::kRestore, "CUSTOM", "PENDING_PAYMENT", false, false},
      {QuoteCommand::kRestore, "CUSTOM", "CLOSED", false, false},
      {QuoteCommand::kCancel, "CUSTOM", "PENDING_OWNER_CONFIRMATION", true, true},
      {QuoteCommand::kCancel, "CUSTOM", "CLOSED", false, false},
      {QuoteCommand::kCancel, "STANDARD", "PENDING_PAYMENT", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.status + " command " +
                 std::to_string(static_cast<int>(c.command)));
    // The refusal is empty when the command may run, so negating it gives the allowed flag.
    EXPECT_EQ(!orders::quote_command_refusal(c.command, c.type, c.status, c.active), c.allowed);
  }
  for (const char* status : {"EXPIRED", "SUPERSEDED", "CANCELLED"})
    EXPECT_TRUE(orders::is_restorable_quote_status(status)) << status;
  // The empty status stands for a value outside the known set, which must not count as restorable.
  for (const char* status : {"ACTIVE", "ACCEPTED", ""})
    EXPECT_FALSE(orders::is_restorable_quote_status(status)) << status;
}

// A server is started per test, so quotes, audit rows and versions written by one test do not
// reach the next.
class QuotesApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = ServerProcess::start();
    // The fatal assertion ends the set-up here, because the login and the database path below both
    // need the running server.
    ASSERT_NE(server_, nullptr);
    EncryptingClient client(server_->port());
    token_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
    // The file is opened after the start, when the server has already created its tables and demo
    // rows.
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    db_ = std::move(*db);
  }

  // Sends one request with the admin's token. A null body is sent as an empty string, while other
  // JSON is serialised.
  TestResponse call(const std::string& method, const std::string& target,
                    const nlohmann::json& body = nullptr, const std::string& key = "") {
    Headers headers = bearer(token_);
    if (method != "GET") {
      // A command without a given key gets a fresh one, so a repeated call counts as a new
      // command. Passing the same key twice is how a test asks for a replay.
      headers.emplace_back("Idempotency-Key", key.empty() ? crypto::uuid_v4() : key);
      headers.emplace_back("Content-Type", "application/json");
    }
    return http_request(server_->port(), method, target, headers,
                        body.is_null() ? "" : body.dump());
  }
  // Reading the detail is not passive: the server writes due expiries before it answers, so a call
  // can itself move an order back to PENDING_QUOTE.
  nlohmann::json detail(const std::string& id) {
    auto reply = call("GET", "/esports/v1/orders/" + id);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json()["data"];
  }
  // Returns the first column of the first row, or an empty string when there is no row; callers
  // that need a row assert that the result is not empty.
  std::string scalar(const std::string& sql) {
    auto row = db_->prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  }
  // Meant for COUNT queries, which give a row even when nothing matches; std::stoll throws on an
  // empty result.
  int64_t count(const std::string& sql) { return std::stoll(scalar(sql)); }
  // A custom order waiting for its first price.
  std::string unquoted_order() {
    // The query may match several orders and scalar takes the lowest id. Once an order is quoted
    // it no longer matches, so the next call yields another one.
    return scalar(
        "SELECT document_id FROM orders o WHERE status = 'PENDING_QUOTE' AND order_type = "
        "'CUSTOM' AND NOT EXISTS (SELECT 1 FROM order_quotes q WHERE q.order_id = o.id) ORDER BY "
        "id");
  }
  // A custom order waiting for a price whose latest quote expired, and that quote.
  std::pair<std::string, std::string> expired_order(int skip = 0) {
    // The MAX(version) condition keeps out orders whose expired quote was followed by a later
    // version. The skip picks a second such order for tests that need two.
    std::string sql =
        "SELECT o.document_id, q.document_id FROM orders o JOIN order_quotes q ON q.order_id = "
        "o.id WHERE o.status = 'PENDING_QUOTE' AND q.status = 'EXPIRED' AND q.version = (SELECT "
        "MAX(version) FROM order_quotes x WHERE x.order_id = o.id) ORDER BY o.id LIMIT 1 OFFSET " +
        std::to_string(skip);
    auto row = db_->prepare(sql);
    if (!row || !row->step())
      return {};
    return {row->text_at(0), row->text_at(1)};
  }
  // The amount is a JSON value and not a string, so tests can also send a number or another
  // malformed amount.
  static nlohmann::json terms(const nlohmann::json& amount, int64_t version) {
    return {{"ownerAmountMinor", amount},
            {"estimatedDurationMinutes", 90},
            {"costDeductionRateBps", 1250},
            {"description", "按段位差报价"},
            {"expectedVersion", version}};
  }
  std::string path(const std::string& order_id, const std::string& rest) {
    return "/esports/v1/orders/" + order_id + rest;
  }

  // Declared before the database handle and so destroyed after it: the test's connection closes
  // before the server object goes away.
  std::unique_ptr<ServerProcess> server_;
  std::string token_;
  std::unique_ptr<Database> db_;
};

TEST_F(QuotesApiTest, SubmitPricesTheOrderOnceAndReplaceSupersedes) {
  std::string id = unquoted_order();
  ASSERT_FALSE(id.empty());
  // The version is read once; the refusals below must leave it unchanged for the later submit to
  // be accepted with the same number.
  int64_t version = detail(id)["version"];
  std::string order = "(SELECT id FROM orders WHERE document_id = '" + id + "')";

  // Amounts are unsigned digit strings of cents; each refusal names the field.
  for (const nlohmann::json& amount :
       {nlohmann::json(1250), nlohmann::json("12.50"), nlohmann::json("-1250"),
        nlohmann::json("-0"), nlohmann::json("1e3"), nlohmann::json("")}) {
    auto refused = call("POST", path(id, "/quotes"), terms(amount, version));
    EXPECT_EQ(refused.status, 400) << amount.dump() << " " << refused.body;
    // The status alone would not show which check failed, so the reply must also name the amount
    // field.
    EXPECT_NE(refused.body.find("ownerAmountMinor"), std::string::npos) << amount.dump();
  }
  struct Refusal {
    nlohmann::json body;
    int status;
    const char* code;
  };
  // These bodies are well formed and fail on a rule: zero and 99 on the amount, and 1250 on a
  // version one ahead of the order's. The expected status separates a broken rule (422) from a
  // conflict (409).
  for (const auto& r : std::vector<Refusal>{
           {terms("0", version), 422, "QUOTE_ZERO_AMOUNT_NOT_ALLOWED"},
           {terms("99", version), 422, "QUOTE_AMOUNT_BELOW_MINIMUM"},
           {terms("1250", version + 1), 409, "ORDER_VERSION_CONFLICT"},
       }) {
    auto refused = call("POST", path(id, "/quotes"), r.body);
    EXPECT_EQ(refused.status, r.status) << refused.body;
    EXPECT_EQ(refused.json()["error"]["code"], r.code) << refused.body;
  }
  // Neither a quote row nor a raised version may remain after the refusals.
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_quotes WHERE order_id = " + order), 0);
  EXPECT_EQ(detail(id)["version"], version);

  // The queue held it; a repeated key runs the command once.
  auto queue = call("GET", "/esports/v1/quotes/pending?pageSize=100");
  ASSERT_EQ(queue.status, 200) << queue.body;
  EXPECT_NE(queue.body.find(id), std::string::npos);
  std::string key = crypto::uuid_v4();
  auto submitted = call("POST", path(id, "/quotes"), terms("1250", version), key);
  ASSERT_EQ(submitted.status, 200) << submitted.body;
  // Same key and same body: the stored reply comes back and is marked as replayed. Run afresh, the
  // command would meet the raised version and be refused.
  auto again = call("POST", path(id, "/quotes"), terms("1250", version), key);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.header("idempotent-replayed"), "true");
  auto record = submitted.json()["data"];
  EXPECT_EQ(record["status"], "PENDING_OWNER_CONFIRMATION");
  // The order's version counts changes to the order and the summary's version counts its quotes,
  // so the first rises by one while the second starts at 1.
  EXPECT_EQ(record["version"], version + 1);
  EXPECT_EQ(record["orderAmountMinor"], "1250");
  EXPECT_EQ(record["quoteSummary"]["status"], "ACTIVE");
  EXPECT_EQ(record["quoteSummary"]["version"], 1);
  EXPECT_EQ(record["quoteSummary"]["ownerAmountMinor"], "1250");
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_quotes WHERE order_id = " + order), 1);
  // One audit row after two posts shows that the replay skipped the command's side effects too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_logs WHERE action = 'ORDER_QUOTE_SUBMIT'"), 1);
  queue = call("GET", "/esports/v1/quotes/pending?pageSize=100");
  EXPECT_EQ(queue.body.find(id), std::string::npos) << "a priced order leaves the queue";

  // Another first price while one is valid is refused; a replacement supersedes it.
  auto twice = call("POST", path(id, "/quotes"), terms("1500", version + 1));
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.json()["error"]["code"], "ORDER_STATE_CONFLICT");
  // The refused second submit changed nothing, so version + 1 is still the current one here.
  nlohmann::json replacement = terms("1800", version + 1);
  auto unexplained = call("POST", path(id, "/quotes/replace"), replacement);
  EXPECT_EQ(unexplained.status, 400) << "a replacement names its reason";
  replacement["adjustmentReason"] = "老板追加了英雄池要求";
  auto replaced = call("POST", path(id, "/quotes/replace"), replacement);
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  EXPECT_EQ(replaced.json()["data"]["quoteSummary"]["version"], 2);
  EXPECT_EQ(replaced.json()["data"]["status"], "PENDING_OWNER_CONFIRMATION");
  // The inner query sorts by version before group_concat joins the statuses, so the text reads
  // from the oldest quote to the newest.
  EXPECT_EQ(scalar("SELECT group_concat(status, ',') FROM (SELECT status FROM order_quotes WHERE "
                   "order_id = " +
                   order + " ORDER BY version)"),
            "SUPERSEDED,ACTIVE");
  // The order's own amount follows the ACTIVE quote: 1250 after the submit, 1800 after the
  // replacement.
  EXPECT_EQ(scalar("SELECT amount_minor FROM orders WHERE id = " + order), "1800");
}

TEST_F(QuotesApiTest, RestoreTakesOnlyATerminalQuoteOfThisOrder) {
  auto [id, expired_quote] = expired_order();
  auto [other_id, other_quote] = expired_order(1);
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(other_id.empty());
  // The join demands an ACTIVE quote, so the next query is sure to find the quote of the order
  // chosen here.
  std::string waiting_for_owner = scalar(
      "SELECT o.document_id FROM orders o JOIN order_quotes q ON q.order_id = o.id AND q.status "
      "= 'ACTIVE' WHERE o.status = 'PENDING_OWNER_CONFIRMATION' ORDER BY o.id");
  std::string active_quote = scalar(
      "SELECT q.document_id FROM order_quotes q JOIN orders o ON o.id = q.order_id WHERE "
      "o.document_id = '" +
      waiting_for_owner + "' AND q.status = 'ACTIVE'");
  ASSERT_FALSE(active_quote.empty());
  int64_t version = detail(id)["version"];
  // The body holds the right version and a valid reason, which leaves the quote in the path as the
  // one thing the foreign restore can fail on.
  nlohmann::json body = {{"expectedVersion", version}, {"reason", "老板同意按原价继续"}};

  auto foreign = call("POST", path(id, "/quotes/" + other_quote + "/restore"), body);
  EXPECT_EQ(foreign.status, 404) << foreign.body;
  EXPECT_EQ(foreign.json()["error"]["code"], "QUOTE_NOT_FOUND");
  // The version belongs to the order waiting for its owner; with the other order's number the call
  // could fail on the version before the quote's status is looked at.
  nlohmann::json owner_body = {{"expectedVersion", detail(waiting_for_owner)["version"]},
                               {"reason", "老板同意按原价继续"}};
  auto active =
      call("POST", path(waiting_for_owner, "/quotes/" + active_quote + "/restore"), owner_body);
  EXPECT_EQ(active.status, 409) << active.body;
  EXPECT_EQ(active.json()["error"]["code"], "ORDER_STATE_CONFLICT");
  EXPECT_EQ(detail(id)["version"], version) << "a refused restore changes nothing";

  auto restored = call("POST", path(id, "/quotes/" + expired_quote + "/restore"), body);
  ASSERT_EQ(restored.status, 200) << restored.body;
  auto record = restored.json()["data"];
  EXPECT_EQ(record["status"], "PENDING_OWNER_CONFIRMATION");
  EXPECT_EQ(record["quoteSummary"]["status"], "ACTIVE");
  std::string fresh = record["quoteSummary"]["documentId"];
  // The lifetime is taken from the stored times, so it does not depend on when the test runs: 30
  // minutes, or 1800000 milliseconds.
  EXPECT_EQ(scalar("SELECT expires_at - created_at FROM order_quotes WHERE document_id = '" +
                   fresh + "'"),
            std::to_string(orders::kRestoredQuoteLifetimeMs));
  // The new version copies the old terms; the old quote itself is left as it was.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_quotes n JOIN order_quotes s ON s.id = "
                   "n.restored_from_id WHERE n.document_id = '" +
                   fresh +
                   "' AND s.status = 'EXPIRED' AND s.owner_amount_minor = n.owner_amount_minor "
                   "AND s.description = n.description"),
            "1");
  // The order it was restored for is waiting for the owner now: a stale version is refused.
  auto stale = call("POST", path(id, "/quotes/" + expired_quote + "/restore"), body);
  // The old quote is still EXPIRED and could be restored by its status; the conflict comes from
  // the order version, which the first restore raised.
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json()["error"]["code"], "ORDER_VERSION_CONFLICT");
}

TEST_F(QuotesApiTest, AQuotePastItsValidityExpiresAndCancelClosesTheOrder) {
  std::string id = unquoted_order();
  ASSERT_FALSE(id.empty());
  int64_t order = std::stoll(scalar("SELECT id FROM orders WHERE document_id = '" + id + "'"));
  auto submitted = call("POST", path(id, "/quotes"), terms("20000", detail(id)["version"]));
  ASSERT_EQ(submitted.status, 200) << submitted.body;
  int64_t version = submitted.json()["data"]["version"];
  int64_t expires = std::stoll(scalar("SELECT expires_at FROM order_quotes WHERE order_id = " +
                                      std::to_string(order) + " AND status = 'ACTIVE'"));

  // Before the expiry is written the summary already tells it; writing it moves the order back.
  auto before = orders::quote_summary(*db_, order, expires - 1);
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["status"], "ACTIVE");
  // Validity ends at expires_at itself: one millisecond earlier the quote reads as ACTIVE, at that
  // instant as EXPIRED. No row has been written yet.
  auto after = orders::quote_summary(*db_, order, expires);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["status"], "EXPIRED");
  // The expiry runs in the test process with a chosen time, so nothing has to wait for the real
  // clock.
  auto expired = orders::expire_due_quotes(*db_, expires);
  ASSERT_TRUE(expired);
  EXPECT_GE(*expired, 1);
  auto record = detail(id);
  EXPECT_EQ(record["status"], "PENDING_QUOTE");
  EXPECT_EQ(record["quoteSummary"]["status"], "EXPIRED");
  // Since the expiry keeps the version, an operator who read the order before it can still submit
  // a new price with the number they hold.
  EXPECT_EQ(record["version"], version) << "an expiry decided nothing new";
  // The newest timeline entry comes first in the reply.
  EXPECT_EQ(record["statusTimeline"][0]["toStatus"], "PENDING_QUOTE");
  EXPECT_FALSE(orders::consistency_breach(*db_, order));
  // The lambda adds the required reason to the usual terms, so the request is complete and the 409
  // can come from the state alone.
  auto replace = call("POST", path(id, "/quotes/replace"), [&] {
    auto body = terms("20000", version);
    body["adjustmentReason"] = "报价已过期需要重新报价";
    return body;
  }());
  EXPECT_EQ(replace.status, 409) << "an expired quote cannot be replaced";

  // Cancelling closes the order and the quote it waited on; nothing can follow.
  auto priced = call("POST", path(id, "/quotes"), terms("20000", version));
  ASSERT_EQ(priced.status, 200) << priced.body;
  version = priced.json()["data"]["version"];
  // The reason is too short, which stops the request with a 400 before anything changes; the next
  // cancel reuses the same version.
  auto short_reason =
      call("POST", path(id, "/quote-cancel"), {{"expectedVersion", version}, {"reason", "不要"}});
  EXPECT_EQ(short_reason.status, 400);
  auto cancelled = call("POST", path(id, "/quote-cancel"),
                        {{"expectedVersion", version}, {"reason", "老板表示暂不需要该服务"}});
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(cancelled.json()["data"]["status"], "CLOSED");
  EXPECT_EQ(cancelled.json()["data"]["quoteSummary"]["status"], "CANCELLED");
  std::string cancelled_quote = cancelled.json()["data"]["quoteSummary"]["documentId"];
  // The cancel raised the version by one. Sending that number lets the request pass the version
  // check, so the CLOSED state is what refuses it.
  auto reopened = call("POST", path(id, "/quotes/" + cancelled_quote + "/restore"),
                       {{"expectedVersion", version + 1}, {"reason", "老板又想要了，恢复报价"}});
  EXPECT_EQ(reopened.status, 409);
  EXPECT_EQ(reopened.json()["error"]["code"], "ORDER_STATE_CONFLICT");
  std::string standard = scalar(
      "SELECT document_id FROM orders WHERE order_type = 'STANDARD' AND status = "
      "'PENDING_PAYMENT'");
  // The standard order's current version and a long enough reason are sent, which leaves the order
  // type as the cause of the conflict.
  auto not_custom = call("POST", path(standard, "/quote-cancel"),
                         {{"expectedVersion", detail(standard)["version"]},
                          {"reason", "标准订单不能按自定义需求取消"}});
  EXPECT_EQ(not_custom.status, 409);
  EXPECT_EQ(not_custom.json()["error"]["code"], "ORDER_STATE_CONFLICT");
}

// No quote call is needed: every read that shows the order writes the expiry first.
TEST_F(QuotesApiTest, AnExpiredQuoteReturnsItsOrderOnEveryOrderRead) {
  // A way of reading orders and a function that performs the read and returns the status seen
  // through it, or left behind by it.
  struct Read {
    const char* name;
    std::function<std::string(const std::string& id, const std::string& number)> status;
  };
  const Read reads[] = {
      {"detail",
       [&](const std::string& id, const std::string&) -> std::string {
         return detail(id)["status"].get<std::string>();
       }},
      {"list",
       [&](const std::string&, const std::string& number) -> std::string {
         // The list is narrowed to one order number. An empty reply becomes an empty status, which
         // fails the comparison instead of indexing into nothing.
         auto reply = call("GET", "/esports/v1/orders?orderNo=" + number).json();
         if (reply["data"].empty())
           return "";
         return reply["data"][0]["status"].get<std::string>();
       }},
      {"dashboard",
       [&](const std::string& id, const std::string&) {
         // The dashboard shows counts and no single order, so the request must go first and the
         // order's status is then read from the database. The count is compared with the table for
         // the same reason.
         auto todos = call("GET", "/esports/v1/dashboard/todos").json()["data"]["todos"];
         EXPECT_EQ(todos["pendingQuotes"],
                   count("SELECT COUNT(*) FROM orders WHERE status = 'PENDING_QUOTE'"));
         return scalar("SELECT status FROM orders WHERE document_id = '" + id + "'");
       }},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.name);
    // Each round uses up one unquoted order, so the demo must hold at least three of them.
    std::string id = unquoted_order();
    ASSERT_FALSE(id.empty());
    auto submitted = call("POST", path(id, "/quotes"), terms("20000", detail(id)["version"]));
    ASSERT_EQ(submitted.status, 200) << submitted.body;
    ASSERT_EQ(submitted.json()["data"]["status"], "PENDING_OWNER_CONFIRMATION");
    // The expiry is moved one second into the past directly in the table. The order itself stays
    // as it was, so the change to PENDING_QUOTE can come from nothing but the read under test.
    ASSERT_TRUE(db_->exec(
        "UPDATE order_quotes SET expires_at = " + std::to_string(now_millis() - 1000) +
        " WHERE status = 'ACTIVE' AND order_id = (SELECT id FROM orders WHERE document_id = '" +
        id + "')"));
    EXPECT_EQ(read.status(id, submitted.json()["data"]["orderNo"]), "PENDING_QUOTE");
  }
}

TEST_F(QuotesApiTest, TheDemoHasEveryQuoteStateAndTheQueueIsOldestFirst) {
  for (const char* status : {"ACTIVE", "ACCEPTED", "EXPIRED", "SUPERSEDED", "CANCELLED"}) {
    EXPECT_GT(
        count(std::string("SELECT COUNT(*) FROM order_quotes WHERE status = '") + status + "'"), 0)
        << status;
  }
  // An empty result means that no stored quote status is missing from the dictionary that labels
  // it; the next check does the same for the timelines of quoted orders.
  EXPECT_EQ(scalar("SELECT DISTINCT status FROM order_quotes WHERE status NOT IN (SELECT value "
                   "FROM dictionary_items WHERE code = 'QUOTE_STATUS')"),
            "");
  EXPECT_EQ(scalar("SELECT DISTINCT t.to_status FROM order_timeline t JOIN order_quotes q ON "
                   "q.order_id = t.order_id WHERE t.to_status NOT IN (SELECT value FROM "
                   "dictionary_items WHERE code = 'ORDER_STATUS')"),
            "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_quotes q JOIN orders o ON o.id = q.order_id WHERE "
                  "o.order_type <> 'CUSTOM'"),
            0);
  auto quoted = db_->prepare("SELECT DISTINCT order_id FROM order_quotes");
  ASSERT_TRUE(quoted);
  while (quoted->step()) {
    auto breach = orders::consistency_breach(*db_, quoted->int_at(0));
    // The message after the assertion is evaluated on failure alone, when the breach holds a text,
    // so dereferencing it there is valid.
    EXPECT_FALSE(breach) << "order " << quoted->int_at(0) << ": " << *breach;
  }

  auto queue = call("GET", "/esports/v1/quotes/pending?pageSize=100");
  ASSERT_EQ(queue.status, 200) << queue.body;
  auto rows = queue.json()["data"];
  // The counts agree while the queue fits on the one page of 100 requested above.
  ASSERT_EQ(rows.size(), count("SELECT COUNT(*) FROM orders WHERE status = 'PENDING_QUOTE' AND "
                               "order_type = 'CUSTOM'"));
  std::string previous;
  bool expired_seen = false;
  for (const auto& row : rows) {
    EXPECT_EQ(row["status"], "PENDING_QUOTE");
    // Padding to 20 digits makes text order equal number order: without it 1000 would sort before
    // 999.
    std::string created =
        scalar("SELECT printf('%020d', created_at) FROM orders WHERE document_id = '" +
               row["documentId"].get<std::string>() + "'");
    EXPECT_LE(previous, created) << "the longest waiting first";
    previous = created;
    ASSERT_TRUE(row.contains("quoteSummary"));
    // The flag gathers over the rows, since an order without a quote has a null summary and needs
    // the is_object check before its status is read.
    expired_seen |= row["quoteSummary"].is_object() && row["quoteSummary"]["status"] == "EXPIRED";
  }
  EXPECT_TRUE(expired_seen) << "one order's latest quote has expired";

  // The designated provider's number matches in any letter case; an unknown one matches none.
  std::string designated = scalar(
      "SELECT lower(sp.provider_no) FROM orders o JOIN service_providers sp ON sp.id = "
      "o.designated_provider_id WHERE o.status = 'PENDING_QUOTE' AND o.order_type = 'CUSTOM'");
  // The filter check runs when the demo has a waiting order with a designated provider; the
  // lowered number then tests the match across letter case.
  if (!designated.empty()) {
    auto filtered =
        call("GET", "/esports/v1/quotes/pending?designatedServiceProviderNo=" + designated);
    ASSERT_EQ(filtered.status, 200);
    EXPECT_GE(filtered.json()["data"].size(), 1U);
  }
  auto none = call("GET", "/esports/v1/quotes/pending?designatedServiceProviderNo=D99999999");
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(none.json()["data"].size(), 0U);
}

}  // namespace
}  // namespace quvo::server::testing
