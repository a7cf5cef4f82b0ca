// The payment centre over HTTP against the real server and its demo world: transfers around the
// threshold, the second approval, the payment password and the secrets it must not leak.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "crypto.h"
#include "money/ledger.h"
#include "money/payment_lists.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

// Starts a server process for each test, acts on it over encrypted HTTP as two administrators, and
// checks the outcome both in the replies and in the server's own SQLite file. Requests pass
// through call(), which supplies the bearer token and the idempotency key. The finance
// administrator starts without a payment password, so a test sets one before it expects a transfer
// to succeed. Tests note a wallet's balances before they act, because the demo world has already
// posted to it, and those that move money end by checking the ledger against the wallets.
constexpr const char* kFinance = "finance@quvo.local";
constexpr const char* kApprover = "approver@quvo.local";
constexpr const char* kTransfers = "/admin/payment-center/v1/fund-transfers";
constexpr const char* kPassword = "/admin/payment-center/v1/me/payment-password";

// A file that cannot be opened reads as an empty string, so callers that need content check for
// it.
std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The demo payment password of `email`, from the file the first start wrote.
std::string demo_payment_password(const std::string& data_dir, const std::string& email) {
  // The file holds pairs of email and password separated by whitespace. An email that is not
  // listed gives an empty string.
  std::istringstream lines(read_all(data_dir + "/demo-payment-passwords"));
  std::string who, password;
  while (lines >> who >> password) {
    if (who == email)
      return password;
  }
  return "";
}

// The sign-in password is kept after login because setting a payment password has to send it
// again, and the leak test searches for it.
struct Admin {
  std::string email;
  std::string password;  // sign-in
  std::string token;
};

class MoneyApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    // The access log is switched on and stderr goes to a file so that the secrets test has request
    // logs to search.
    options.extra_args = {"--access-log"};
    stderr_path_ = make_temp_dir() + "/stderr.log";
    options.stderr_path = stderr_path_;
    server_ = ServerProcess::start(options);
    ASSERT_NE(server_, nullptr);
    client_ = std::make_unique<EncryptingClient>(server_->port());
    ASSERT_TRUE(client_->ready());
    finance_ = sign_in(kFinance);
    approver_ = sign_in(kApprover);
    // A second connection to the file the running server writes, so the tests see stored state and
    // not only what the replies claim.
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    db_ = std::move(*db);
  }

  Admin sign_in(const std::string& email) {
    Admin admin{email, demo_account_password(server_->data_dir(), email), ""};
    auto reply = login(*client_, email, admin.password);
    // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal macros.
    // The body is printed here before a missing token makes the JSON access below throw.
    EXPECT_EQ(reply.status, 200) << reply.body;
    admin.token = reply.json()["data"]["token"].get<std::string>();
    return admin;
  }

  OpenedReply call(const Admin& admin, const std::string& method, const std::string& target,
                   const std::string& operation_id, const nlohmann::json& body = nullptr,
                   const std::string& key = "") {
    EncryptedCall call{method, target, operation_id, bearer(admin.token), std::nullopt};
    if (method != "GET") {
      // Each call counts as a new operation under a fresh UUID unless the test passes a key.
      // Passing the same key twice is how a test plays a client resending its request.
      call.headers.emplace_back("Idempotency-Key", key.empty() ? crypto::uuid_v4() : key);
      call.body = body.dump();
    }
    return client_->send(call);
  }

  OpenedReply set_payment_password(const Admin& admin, const std::string& password) {
    return call(admin, "PUT", kPassword, "payment_admin_put_me_payment_password",
                {{"currentAdminPassword", admin.password},
                 {"paymentPassword", password},
                 {"paymentPasswordConfirmation", password}});
  }

  OpenedReply transfer(const Admin& admin, const nlohmann::json& body,
                       const std::string& key = "") {
    return call(admin, "POST", kTransfers, "payment_admin_post_fund_transfer", body, key);
  }

  // Takes the version from the copy of the transfer the caller holds, so passing an old copy is
  // how a test sends a stale decision. The kind is both the last part of the path and the choice
  // of operation id; anything but "reject" is sent as a second approval. The body is taken by
  // value because the version is added to it.
  OpenedReply decide(const Admin& admin, const nlohmann::json& transfer, const std::string& kind,
                     nlohmann::json body) {
    body["expectedVersion"] = transfer["version"];
    std::string id = transfer["documentId"].get<std::string>();
    return call(admin, "POST", std::string(kTransfers) + "/" + id + "/" + kind,
                kind == "reject" ? "payment_admin_post_fund_transfer_reject"
                                 : "payment_admin_post_fund_transfer_second_approve",
                body);
  }

  // Returns the first column of the first row. A failed statement and an empty result both give an
  // empty string, so compare with an expected value rather than testing for absence.
  std::string scalar(const std::string& sql) {
    auto row = db_->prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  }
  // Provider document id and wallet balance "available/frozen" of the n-th provider wallet.
  std::string provider(int n) {
    // n counts from zero in order of wallet id. The demo transfers use provider wallets 0 to 14,
    // so tests start at 20 to stay clear of them.
    return scalar(
        "SELECT holder_document_id FROM wallet_accounts WHERE holder_type = 'SERVICE_PROVIDER' "
        "ORDER BY id LIMIT 1 OFFSET " +
        std::to_string(n));
  }
  std::string balance(const std::string& provider_id) {
    return scalar(
        "SELECT available_minor || '/' || frozen_minor FROM wallet_accounts WHERE "
        "holder_document_id = '" +
        provider_id + "'");
  }
  int64_t available(const std::string& provider_id) {
    // A missing wallet gives an empty string, on which stoll throws, so a wrong provider id fails
    // the test instead of reading as a zero balance.
    return std::stoll(
        scalar("SELECT available_minor FROM wallet_accounts WHERE "
               "holder_document_id = '" +
               provider_id + "'"));
  }
  void expect_books_balance() {
    auto breaches = money::ledger_breaches(*db_);
    // An error means the check could not run; an empty text means it ran and found no breach. The
    // two are asserted apart.
    ASSERT_TRUE(breaches) << breaches.error();
    EXPECT_EQ(*breaches, "");
  }

  nlohmann::json body(const std::string& from, const std::string& to, int64_t amount,
                      const std::string& password) {
    // An empty destination stands for the platform, and the destination provider's field is then
    // left out altogether. The amount travels as a decimal string. The secrets test counts
    // transfers by this reason text, so a change here has to be made there too.
    nlohmann::json b = {{"sourceServiceProviderId", from},
                        {"destinationType", to.empty() ? "PLATFORM" : "SERVICE_PROVIDER"},
                        {"amountMinor", std::to_string(amount)},
                        {"reason", "团队分成统一划转"},
                        {"paymentPassword", password}};
    if (!to.empty())
      b["destinationServiceProviderId"] = to;
    return b;
  }

  std::string stderr_path_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<EncryptingClient> client_;
  Admin finance_, approver_;
  std::unique_ptr<Database> db_;
};

// Must equal what the server applies: the threshold test compares it with the snapshot in each
// reply, and the other tests use it as the smallest amount that is held.
constexpr int64_t kThreshold = 100'000;  // the configuration's default

TEST_F(MoneyApiTest, TheThresholdDecidesBetweenCompletionAndAHold) {
  ASSERT_EQ(set_payment_password(finance_, "135790").status, 200);
  struct Case {
    int64_t amount;
    const char* status;
    std::vector<std::string> entries;  // the source's ledger entry types
  };
  // One cent either side of the limit and the limit itself: 99,999 completes at once, while
  // 100,000 and 100,001 wait for a second approval.
  const Case cases[] = {{kThreshold - 1, "COMPLETED", {"FUND_TRANSFER_OUT"}},
                        {kThreshold, "PENDING_SECOND", {"FUND_TRANSFER_HOLD"}},
                        {kThreshold + 1, "PENDING_SECOND", {"FUND_TRANSFER_HOLD"}}};
  // Moves on by two wallets a case, so the cases use 20 and 21, 22 and 23, 24 and 25, and no case
  // sees the postings of another.
  int n = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    std::string from = provider(n++), to = provider(n++);
    int64_t from_before = available(from), to_before = available(to);
    // Frozen commissions of the demo world may already sit in the wallet.
    std::string held_before = balance(from).substr(balance(from).find('/') + 1);
    // Without enough money the transfer would be refused for its balance, and the case would say
    // nothing about the threshold.
    ASSERT_GE(from_before, c.amount);
    auto reply = transfer(finance_, body(from, to, c.amount, "135790"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto made = reply.json()["data"];
    EXPECT_EQ(made["status"], c.status);
    EXPECT_EQ(made["dualApprovalThresholdMinorSnapshot"], std::to_string(kThreshold));
    bool held = std::string(c.status) == "PENDING_SECOND";
    // The amount leaves the available balance in both outcomes. Only a hold adds it to frozen, and
    // only a completion credits the destination: holding 100,000 turns 500,000/0 into
    // 400,000/100,000 and leaves the receiver as it was.
    EXPECT_EQ(available(from), from_before - c.amount);
    EXPECT_EQ(balance(from), std::to_string(from_before - c.amount) + "/" +
                                 std::to_string(std::stoll(held_before) + (held ? c.amount : 0)));
    EXPECT_EQ(available(to), to_before + (held ? 0 : c.amount));
    // Asking by transfer number can also return the destination's entry, so the loop keeps only
    // those on the source's account before the types are compared.
    auto ledger =
        call(finance_, "GET",
             "/admin/payment-center/v1/ledger?businessNo=" + made["transferNo"].get<std::string>(),
             "payment_admin_get_ledger");
    std::vector<std::string> types;
    auto entries = ledger.json()["data"];
    for (const auto& e : entries)
      if (e["account"]["accountNo"] == made["source"]["accountNo"])
        types.push_back(e["entryType"]);
    EXPECT_EQ(types, c.entries);
  }
  expect_books_balance();
}

TEST_F(MoneyApiTest, OnlyAnotherAdministratorDecidesAndRejectionReleasesTheHold) {
  std::string approver_password = demo_payment_password(server_->data_dir(), kApprover);
  // Catches a missing line in the password file here, before an empty password could be mistaken
  // for a fault in the approval.
  ASSERT_EQ(approver_password.size(), 6u);
  ASSERT_EQ(set_payment_password(finance_, "246801").status, 200);
  std::string from = provider(20), to = provider(21);
  int64_t before = available(from);
  // What the demo world already holds (a pending withdrawal, say) is not this test's.
  std::string held = balance(from).substr(balance(from).find('/') + 1);
  // Makes a transfer of exactly the threshold, the smallest that is held. It runs twice in this
  // test, and call() gives each run its own idempotency key, so the second is a new transfer and
  // not a replay.
  auto pending = [&] {
    auto reply = transfer(finance_, body(from, to, kThreshold, "246801"));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json()["data"];
  };
  auto first = pending();
  // The initiator may neither approve (even with his own password) nor reject.
  auto own = decide(finance_, first, "second-approve",
                    {{"reason", "本人尝试复核"}, {"paymentPassword", "246801"}});
  EXPECT_EQ(own.status, 403) << own.body;
  EXPECT_EQ(own.json()["error"]["code"], "ADMIN_DUTY_CONFLICT");
  // A rejection carries no payment password here, so the refusal rests on who is asking and not on
  // a missing secret.
  EXPECT_EQ(decide(finance_, first, "reject", {{"reason", "本人尝试驳回"}}).status, 403);
  // Another administrator approves with his own password, not the initiator's.
  auto wrong = decide(approver_, first, "second-approve",
                      {{"reason", "核对无误通过"}, {"paymentPassword", "246801"}});
  // The same copy of the transfer is approved right after this, so a wrong password must leave the
  // version unchanged. It is also one failure, below the five that lock.
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.json()["error"]["code"], "PAYMENT_PASSWORD_INVALID");
  auto approved = decide(approver_, first, "second-approve",
                         {{"reason", "核对无误通过"}, {"paymentPassword", approver_password}});
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(approved.json()["data"]["status"], "COMPLETED");
  EXPECT_EQ(approved.json()["data"]["reviewedByAdminName"], "周博文");
  // A stale version is refused with the record's own code.
  auto stale = decide(approver_, first, "reject", {{"reason", "重复驳回请求"}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json()["error"]["code"], "FUND_TRANSFER_VERSION_CONFLICT");
  // Approval takes the held amount out of frozen, which returns to what it was before the
  // transfer; available stays lower by the threshold.
  EXPECT_EQ(balance(from), std::to_string(before - kThreshold) + "/" + held);

  auto second = pending();
  auto rejected = decide(approver_, second, "reject", {{"reason", "收款方信息有误"}});
  ASSERT_EQ(rejected.status, 200) << rejected.body;
  EXPECT_EQ(rejected.json()["data"]["status"], "REJECTED");
  // The same figures as after the first transfer: the second hold took another 100,000 from
  // available, and the rejection put all of it back.
  EXPECT_EQ(balance(from), std::to_string(before - kThreshold) + "/" + held);
  expect_books_balance();
}

TEST_F(MoneyApiTest, WrongPaymentPasswordsLockItUntilAResetWithTheAdminPassword) {
  std::string from = provider(20), to = provider(21);
  // The finance administrator has no payment password in the demo world. This must come before the
  // first successful reset, or the answer would be an invalid password instead.
  auto not_set = transfer(finance_, body(from, to, 100, "123456"));
  EXPECT_EQ(not_set.status, 400);
  EXPECT_EQ(not_set.json()["error"]["code"], "PAYMENT_PASSWORD_NOT_SET");
  auto bad_admin = call(finance_, "PUT", kPassword, "payment_admin_put_me_payment_password",
                        {{"currentAdminPassword", "not-my-password"},
                         {"paymentPassword", "111111"},
                         {"paymentPasswordConfirmation", "111111"}});
  EXPECT_EQ(bad_admin.status, 400);
  EXPECT_EQ(bad_admin.json()["error"]["code"], "ADMIN_PASSWORD_INVALID");
  ASSERT_EQ(set_payment_password(finance_, "111111").status, 200);
  // The default policy: five failures lock it.
  for (int i = 1; i <= 5; ++i) {
    auto refused = transfer(finance_, body(from, to, 100, "999999"));
    // The failure that reaches the limit already reports the lock: attempts 1 to 4 answer 400 and
    // the fifth answers 423.
    EXPECT_EQ(refused.status, i < 5 ? 400 : 423) << i;
    EXPECT_EQ(refused.json()["error"]["code"],
              i < 5 ? "PAYMENT_PASSWORD_INVALID" : "PAYMENT_PASSWORD_LOCKED");
  }
  auto locked = transfer(finance_, body(from, to, 100, "111111"));
  EXPECT_EQ(locked.status, 423) << "the right password does not open a lock";
  auto status = call(finance_, "GET", kPassword, "payment_admin_get_me_payment_password");
  EXPECT_EQ(status.json()["data"]["configured"], true);
  EXPECT_TRUE(status.json()["data"].contains("lockedUntil")) << status.body;
  // A reset with the sign-in password lifts the lock at once. The status then drops lockedUntil,
  // and the transfer below shows that the new password works.
  ASSERT_EQ(set_payment_password(finance_, "222222").status, 200);
  status = call(finance_, "GET", kPassword, "payment_admin_get_me_payment_password");
  EXPECT_FALSE(status.json()["data"].contains("lockedUntil")) << status.body;
  EXPECT_EQ(transfer(finance_, body(from, to, 100, "222222")).status, 200);
  expect_books_balance();
}

TEST_F(MoneyApiTest, SecretsTravelEncryptedAndStayOutOfFingerprintsAuditAndLogs) {
  // The three kinds of request that carry a payment password. Sent as plain JSON each must answer
  // 426, even though "x" names no transfer and the body is empty, so the demand for encryption
  // comes before those are looked at.
  const std::pair<const char*, std::string> plain[] = {
      {"POST", kTransfers},
      {"POST", std::string(kTransfers) + "/x/second-approve"},
      {"PUT", kPassword}};
  for (const auto& [method, target] : plain) {
    auto reply = http_request(server_->port(), method, target,
                              {{"Authorization", "Bearer " + finance_.token},
                               {"Content-Type", "application/json"},
                               {"Idempotency-Key", crypto::uuid_v4()}},
                              "{}");
    EXPECT_EQ(reply.status, 426) << target;
  }
  const std::string secret = "482915";
  ASSERT_EQ(set_payment_password(finance_, secret).status, 200);
  std::string from = provider(20), to = provider(21);
  // Kept in a variable because the resend below must use the same key to be recognised as the same
  // operation.
  std::string key = crypto::uuid_v4();
  auto first = transfer(finance_, body(from, to, 500, secret), key);
  ASSERT_EQ(first.status, 200) << first.body;
  // The same transfer resent after a lost reply, its password retyped wrong: the first reply,
  // not a refusal that would invite a second transfer under a new key.
  auto resent = transfer(finance_, body(from, to, 500, "000000"), key);
  EXPECT_EQ(resent.status, 200) << resent.body;
  EXPECT_EQ(resent.raw.header("idempotent-replayed").value_or(""), "true");
  EXPECT_EQ(resent.json()["data"]["transferNo"], first.json()["data"]["transferNo"]);
  // The demo transfers use other reasons, so this counts only what the test made. One row proves
  // that the resend was answered from the stored reply and created nothing.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM fund_transfers WHERE reason = '团队分成统一划转'"), "1");

  // Every six-digit password against the stored fingerprints, as one who holds the data folder
  // would try them: none may confirm a guess.
  std::string fingerprint_key = read_all(server_->data_dir() + "/idempotency-fingerprint-key");
  // A trailing newline left in place would become part of the HMAC key and change every digest, so
  // the search below could find nothing whatever was stored.
  while (!fingerprint_key.empty() && fingerprint_key.back() == '\n')
    fingerprint_key.pop_back();
  std::set<std::string> stored;
  for (auto rows = db_->prepare("SELECT request_hash FROM idempotency_records"); rows->step();)
    stored.insert(rows->text_at(0));
  // With nothing stored, the search would find no match and pass without testing anything.
  ASSERT_FALSE(stored.empty());
  // Rebuilds the text that a fingerprint over the whole request would cover. nlohmann's json keeps
  // object keys sorted, so this dump has the same form as the body that was sent, with six marks
  // where the password stood.
  std::string text =
      std::string("POST ") + kTransfers + "\n" + body(from, to, 500, "@@@@@@").dump();
  size_t at = text.find("@@@@@@");
  int matches = 0;
  for (int candidate = 0; candidate < 1'000'000; ++candidate) {
    char digits[8];
    // Zero padding keeps each candidate at six characters, 42 becoming 000042, so it replaces the
    // marks in place and the offset stays right for the next one.
    std::snprintf(digits, sizeof digits, "%06d", candidate);
    text.replace(at, 6, digits);
    if (stored.contains(crypto::hex(crypto::hmac_sha256(fingerprint_key, text))))
      ++matches;
  }
  // The real password is among the candidates, so a fingerprint over the unaltered body would give
  // a match here.
  EXPECT_EQ(matches, 0);

  std::string audit;
  // In SQLite, joining NULL to a text gives NULL, so without COALESCE a single empty column would
  // hide the rest of its row from the search.
  for (auto rows = db_->prepare(
           "SELECT COALESCE(before_json, '') || COALESCE(after_json, '') || COALESCE(reason, '') "
           "FROM audit_logs");
       rows->step();)
    audit += rows->text_at(0);
  std::string logs = read_all(stderr_path_);
  // Looks for the payment password itself, the prefix that every encoded Argon2id hash starts
  // with, and the sign-in password that was sent to set the payment password.
  for (const std::string& leaked : {secret, std::string("$argon2id$"), finance_.password}) {
    EXPECT_EQ(audit.find(leaked), std::string::npos) << leaked;
    EXPECT_EQ(logs.find(leaked), std::string::npos) << leaked;
  }
}

TEST_F(MoneyApiTest, AfterRandomOperationsTheLedgerSumsToTheWalletsAndNothingIsPaidTwice) {
  std::string approver_password = demo_payment_password(server_->data_dir(), kApprover);
  ASSERT_EQ(set_payment_password(finance_, "864200").status, 200);
  expect_books_balance();  // the demo world itself
  // A fixed seed gives the same raw numbers on each run. The amounts may still differ between
  // standard libraries, because the standard does not fix the algorithm of
  // uniform_int_distribution.
  std::mt19937 random(7);
  std::vector<nlohmann::json> pending;
  for (int i = 0; i < 30; ++i) {
    // Both indexes fall between 20 and 29. When they are equal the transfer goes to the platform
    // instead of back to its own source.
    int a = 20 + static_cast<int>(random() % 10), b = 20 + static_cast<int>(random() % 10);
    // Amounts run from 1 to 200,000, so about half fall below the threshold and complete at once
    // while the rest are held.
    int64_t amount = std::uniform_int_distribution<int64_t>(1, 2 * kThreshold)(random);
    // Two of the four values make a transfer and the other two decide one, so holds pile up and
    // are cleared in mixed order. A round that should decide while none is pending does nothing.
    switch (random() % 4) {
      case 0:
      case 1: {
        auto reply =
            transfer(finance_, body(provider(a), a == b ? "" : provider(b), amount, "864200"));
        // A wallet that runs dry refuses; nothing else may fail.
        if (reply.status != 200) {
          EXPECT_EQ(reply.json()["error"]["code"], "INSUFFICIENT_BALANCE") << reply.body;
        } else if (reply.json()["data"]["status"] == "PENDING_SECOND") {
          pending.push_back(reply.json()["data"]);
        }
        break;
      }
      default:
        if (pending.empty())
          break;
        auto chosen = pending.back();
        pending.pop_back();
        bool approve = random() % 2 == 0;
        auto reply = decide(approver_, chosen, approve ? "second-approve" : "reject",
                            {{"reason", "随机复核操作"}, {"paymentPassword", approver_password}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        // A decided transfer cannot be decided again.
        chosen["version"] = reply.json()["data"]["version"];
        // The version was just refreshed from the reply, so this refusal comes from the transfer's
        // state and not from a stale version.
        EXPECT_EQ(decide(approver_, chosen, "second-approve",
                         {{"reason", "再次复核操作"}, {"paymentPassword", approver_password}})
                      .json()["error"]["code"],
                  "FUND_TRANSFER_STATE_CONFLICT");
    }
  }
  expect_books_balance();
  // Each transfer moved its money out once at most, and a rejected one not at all.
  auto twice = scalar(
      "SELECT COUNT(*) FROM fund_transfers t WHERE (SELECT COUNT(*) FROM ledger_entries e WHERE "
      "e.business_no = t.transfer_no AND e.entry_type = 'FUND_TRANSFER_OUT') != CASE t.status "
      "WHEN 'COMPLETED' THEN 1 ELSE 0 END");
  // Counts the transfers whose number of outgoing entries is wrong: a completed one must have
  // exactly one, a pending or rejected one none. The demo world's own transfers are counted too.
  EXPECT_EQ(twice, "0");
}

TEST_F(MoneyApiTest, TheLedgerOffersItsEntryAndBusinessTypesAndFiltersByWallet) {
  // The values come in their sort order and vectors compare in order, so the dictionary must list
  // the types in the same sequence as the code does.
  auto db_values = [&](const std::string& code) {
    std::vector<std::string> values;
    for (auto rows = db_->prepare("SELECT value FROM dictionary_items WHERE code = '" + code +
                                  "' ORDER BY sort_order");
         rows->step();)
      values.push_back(rows->text_at(0));
    return values;
  };
  EXPECT_EQ(db_values("PAYMENT_LEDGER_ENTRY_TYPE"), money::ledger_entry_types());
  EXPECT_EQ(db_values("PAYMENT_LEDGER_BUSINESS_TYPE"), money::ledger_business_types());
  // The demo world reaches every entry type.
  for (const auto& type : money::ledger_entry_types())
    EXPECT_NE(scalar("SELECT COUNT(*) FROM ledger_entries WHERE entry_type = '" + type + "'"), "0")
        << type;
  std::string wallet = scalar(
      "SELECT document_id FROM wallet_accounts WHERE holder_type = 'OWNER' ORDER BY id LIMIT 1");
  // The early start date keeps the demo world's old entries inside the requested range.
  auto page = call(finance_, "GET",
                   "/admin/payment-center/v1/ledger?accountId=" + wallet +
                       "&from=2000-01-01T00:00:00.000Z&pageSize=100",
                   "payment_admin_get_ledger");
  ASSERT_EQ(page.status, 200) << page.body;
  // An empty page would let the loop below pass without checking a single entry.
  ASSERT_FALSE(page.json()["data"].empty());
  std::string account =
      scalar("SELECT account_no FROM wallet_accounts WHERE document_id = '" + wallet + "'");
  auto entries = page.json()["data"];
  for (const auto& entry : entries)
    EXPECT_EQ(entry["account"]["accountNo"], account);
}

}  // namespace
}  // namespace quvo::server::testing
