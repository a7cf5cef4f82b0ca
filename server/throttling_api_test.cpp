// Guessing is throttled per account across addresses and per address across accounts, each
// attempt counts before its password is checked, and reset requests are throttled too.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

// One server runs for the whole suite, so its counters carry over from test to test. Each test
// therefore uses loopback addresses and accounts that no other test here uses; a new test must do
// the same or the expected counts shift.
class ThrottlingTest : public ::testing::Test {
 protected:
  // A failed start leaves null here, and the assertion in SetUp then stops each test before it
  // uses the server.
  static void SetUpTestSuite() { server_ = ServerProcess::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    client_ = std::make_unique<EncryptingClient>(server_->port());
    ASSERT_TRUE(client_->ready());
  }
  int guess(const std::string& email) { return login(*client_, email, "Wrong-Passw0rd").status; }
  OpenedReply forgot(const std::string& email) {
    EncryptedCall call{"POST",
                       "/admin/forgot-password",
                       "admin_post_admin_forgot_password",
                       {},
                       nlohmann::json{{"email", email}}.dump()};
    return client_->send(call);
  }

  static ServerProcess* server_;
  std::unique_ptr<EncryptingClient> client_;
};
ServerProcess* ThrottlingTest::server_ = nullptr;

TEST_F(ThrottlingTest, OneAccountGuessedFromManyAddresses) {
  std::vector<int> statuses;
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    ScopedSourceAddress from(address);
    for (int i = 0; i < 2; ++i)
      statuses.push_back(guess("auditor@quvo.local"));
  }
  EXPECT_EQ(statuses, (std::vector<int>{400, 400, 400, 400, 400, 429, 429, 429}));
}

TEST_F(ThrottlingTest, OnePasswordTriedAgainstManyAccounts) {
  ScopedSourceAddress from("127.0.0.6");
  std::vector<int> statuses;
  // Each account is guessed only once, so what runs out after 20 guesses is the allowance of the
  // address.
  for (int i = 0; i < 30; ++i)
    statuses.push_back(guess("someone" + std::to_string(i) + "@quvo.local"));
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 20);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 10);
  EXPECT_EQ(statuses.back(), 429);
}

TEST_F(ThrottlingTest, ParallelGuessesAreCountedBeforeTheyAreChecked) {
  ScopedSourceAddress from("127.0.0.7");
  constexpr int kGuesses = 24;
  std::vector<int> statuses(kGuesses);
  std::latch start(kGuesses);
  std::vector<std::thread> threads;
  for (int i = 0; i < kGuesses; ++i) {
    threads.emplace_back([&, i] {
      // The source address is per thread, so the one set outside does not reach these threads.
      ScopedSourceAddress same("127.0.0.7");
      // Holds all 24 threads until the last is ready, so that their guesses overlap.
      start.arrive_and_wait();
      // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
      statuses[i] = guess("parallel@quvo.local");
    });
  }
  for (auto& t : threads)
    t.join();
  // If attempts were counted only after the password check, more than five could slip through
  // together.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 5);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), kGuesses - 5);
}

TEST_F(ThrottlingTest, ResetRequestsAreThrottledAlikeForKnownAndUnknownAccounts) {
  ScopedSourceAddress from("127.0.0.8");
  for (const char* email : {"admin@quvo.local", "nobody@quvo.local"}) {
    SCOPED_TRACE(email);
    std::vector<int> statuses;
    for (int i = 0; i < 5; ++i)
      statuses.push_back(forgot(email).status);
    // The second email starts at 200 again although this address has already sent five requests,
    // so the limit is per email. Equal lists also mean that the statuses do not tell which account
    // exists.
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 429, 429}));
  }
  auto refused = forgot("admin@quvo.local");
  EXPECT_EQ(refused.json()["error"]["code"], "PASSWORD_RESET_RATE_LIMITED");
  EXPECT_GT(std::atoi(refused.raw.header("retry-after").value_or("0").c_str()), 0);
}

}  // namespace
}  // namespace quvo::server::testing
