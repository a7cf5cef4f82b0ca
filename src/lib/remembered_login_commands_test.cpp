/*
 * Exercises the command handlers against a fake credential store and a clock fixed at 1,000 ms.
 * The fixture's cases call the handlers directly, covering argument checks, turn taking and the
 * JSON of the replies, while the last test goes through command_dispatcher. The store answers at
 * once unless a test sets answer_later; such a test then delivers the answers one by one and can
 * look at the state in between.
 */
#include "src/lib/remembered_login_commands.h"

#include <gtest/gtest.h>

#include <map>

#include "framework/testing/fake_app.h"
#include "testing/fake_credential_store.h"

namespace quvo::shell {
namespace {

using framework::testing::FakeApp;
using framework::testing::rejection;
using framework::testing::ReplyCatcher;
namespace rl = remembered_login;

class RememberedLoginCommands : public ::testing::Test {
 protected:
  quvo::testing::FakeCredentialStore store;
  FakeApp app;
  // The keys are views of the string literals in remembered_login_commands, so they stay valid
  // after the returned vector is gone.
  std::map<std::string_view, CommandHandlerFn> commands;

  void SetUp() override {
    // With immediate answers, call() gets its reply without the test having to deliver anything.
    // Tests that need a pending state switch this on themselves.
    store.answer_later = false;
    rl::Environment env{
        .store = [this] { return std::expected<CredentialStore*, CredentialError>(&store); },
        .now_unix_millis = [] { return std::expected<std::uint64_t, rl::Sentence>(1'000); }};
    for (auto& [name, handler] : remembered_login_commands(env)) {
      commands.emplace(name, std::move(handler));
    }
  }

  // Runs one handler and waits for its reply. A name that is not registered makes commands.at
  // throw, so renaming a command shows up here.
  framework::InvokeResult call(std::string name, std::string label, Json args) {
    ReplyCatcher reply;
    commands.at(name)(app, InvokeRequest{name, std::move(label), std::move(args), {}},
                      reply.responder());
    return reply.wait();
  }
  // A rejection is recorded as a test failure together with its text, and an empty Json is
  // returned so the test can carry on.
  static Json json_of(const framework::InvokeResult& result) {
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().value.dump());
    return result ? std::get<Json>(*result) : Json();
  }
};

// Follows one entry through read, save, read, list and clear. Address and account are padded on
// purpose: the reply shows `ops` trimmed while the password keeps its spaces and line feed.
TEST_F(RememberedLoginCommands, RepliesHaveTheDocumentedShapes) {
  const Json key{{"apiBaseUrl", " https://a "}, {"account", " ops "}};
  EXPECT_EQ(json_of(call("read_remembered_login", "login", key)), Json(nullptr));
  Json save = key;
  save["password"] = " p\nw ";
  EXPECT_EQ(json_of(call("save_remembered_login", "login", save)), Json(nullptr));
  EXPECT_EQ(json_of(call("read_remembered_login", "login", key)).dump(),
            R"({"account":"ops","password":" p\nw "})");
  // The unpadded address finds the same entry. `OPS` is dropped as a repeat of `ops`, and `new`,
  // which was never saved, is reported as expired.
  EXPECT_EQ(json_of(call("list_remembered_accounts", "login",
                         {{"apiBaseUrl", "https://a"}, {"accounts", {"ops", "OPS", "new"}}}))
                .dump(),
            R"([{"account":"ops","expired":false},{"account":"new","expired":true}])");
  EXPECT_EQ(json_of(call("clear_remembered_login", "login", key)), Json(nullptr));
  EXPECT_TRUE(store.secrets.empty());
}

TEST_F(RememberedLoginCommands, BadArgumentsAreRejectedByTheFrameworkBeforeTheBody) {
  const struct {
    std::string command;
    Json args;
    std::string_view key;
  } cases[] = {
      {"read_remembered_login", {{"account", "ops"}}, "apiBaseUrl"},
      {"read_remembered_login", {{"apiBaseUrl", "https://a"}, {"account", 1}}, "account"},
      {"save_remembered_login", {{"apiBaseUrl", "https://a"}, {"account", "ops"}}, "password"},
      {"clear_remembered_login", {{"apiBaseUrl", nullptr}, {"account", "ops"}}, "apiBaseUrl"},
      {"list_remembered_accounts", {{"apiBaseUrl", "https://a"}, {"accounts", "ops"}}, "accounts"},
      {"list_remembered_accounts",
       {{"apiBaseUrl", "https://a"}, {"accounts", {"a", 2}}},
       "accounts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // From the admin window too: the argument error comes first because the body never runs.
    const auto text = rejection(call(c.command, "main", c.args));
    // The key is searched for with its backquotes, so a message about `accounts` cannot pass for
    // one about `account`.
    EXPECT_NE(text.find(std::string("`") + std::string(c.key) + "`"), std::string::npos) << text;
    EXPECT_NE(text.find(c.command), std::string::npos) << text;
  }
  EXPECT_TRUE(store.calls.empty());
}

TEST_F(RememberedLoginCommands, TheHandlerReturnsAtOnceAndTheStoreAnswerIsTheReply) {
  store.answer_later = true;
  // The store user is address, line feed, account. The entry is stamped with the fixture's own
  // time, so its age is zero and the read returns it.
  store.secrets["https://a\nops"] = rl::format_remembered_login_blob("pw", 1'000);
  const Json key{{"apiBaseUrl", "https://a"}, {"account", "ops"}};
  ReplyCatcher read;
  commands.at("read_remembered_login")(
      app, InvokeRequest{"read_remembered_login", "login", key, {}}, read.responder());
  ReplyCatcher clear;
  commands.at("clear_remembered_login")(
      app, InvokeRequest{"clear_remembered_login", "login", key, {}}, clear.responder());
  // Both calls are in, neither has an answer: nothing waited for the store. The clear waits
  // for the read's turn.
  EXPECT_FALSE(read.has_reply());
  EXPECT_FALSE(clear.has_reply());
  // One store call is waiting, not two, because the clear is still in the queue and has not
  // reached the store.
  EXPECT_EQ(store.waiting(), 1u);
  ASSERT_TRUE(store.deliver_one());
  EXPECT_EQ(json_of(read.wait()).dump(), R"({"account":"ops","password":"pw"})");
  // Delivering the read's answer ended its turn and started the clear, which now waits for a store
  // answer of its own.
  EXPECT_FALSE(clear.has_reply());
  ASSERT_TRUE(store.deliver_one());
  EXPECT_EQ(json_of(clear.wait()), Json(nullptr));
  EXPECT_TRUE(store.secrets.empty());
}

TEST_F(RememberedLoginCommands, CommandsTakeTurnsSoAReadNeverDeletesAFreshSave) {
  store.answer_later = true;
  // Expired: a read that saw this would delete the entry.
  store.secrets["https://a\nops"] = rl::format_remembered_login_blob("old", 0);
  const Json key{{"apiBaseUrl", "https://a"}, {"account", "ops"}};
  Json save = key;
  save["password"] = "new";
  ReplyCatcher saved;
  commands.at("save_remembered_login")(
      app, InvokeRequest{"save_remembered_login", "login", save, {}}, saved.responder());
  ReplyCatcher read;
  commands.at("read_remembered_login")(
      app, InvokeRequest{"read_remembered_login", "login", key, {}}, read.responder());
  // Delivers until nothing is waiting, since one answer can lead to another store call: the save
  // reads and then writes, and only its reply lets the read begin.
  while (store.deliver_one()) {
  }
  EXPECT_EQ(json_of(saved.wait()), Json(nullptr));
  EXPECT_EQ(json_of(read.wait()).dump(), R"({"account":"ops","password":"new"})");
  // The stamp is 1,000, the fixture's clock at the time of the save, and no longer the 0 of the
  // entry it replaced.
  EXPECT_EQ(store.secrets.at("https://a\nops"), rl::format_remembered_login_blob("new", 1'000));
}

// Both requests pass argument extraction, as " " is a valid string. The refusals come from the
// bodies: one finds the account blank after trimming, the other rejects the label `main`.
TEST_F(RememberedLoginCommands, BodySentencesBecomeRejections) {
  EXPECT_EQ(rejection(call("read_remembered_login", "login",
                           {{"apiBaseUrl", "https://a"}, {"account", " "}})),
            "账号不能为空");
  EXPECT_EQ(rejection(call("save_remembered_login", "main",
                           {{"apiBaseUrl", "https://a"}, {"account", "ops"}, {"password", "p"}})),
            "保存的登录信息仅允许在登录窗口访问");
}

TEST(RememberedLoginDispatch, TheDispatcherServesTheFourCommandsToTheLoginWindowOnly) {
  FakeApp app;
  for (std::string name : {"read_remembered_login", "save_remembered_login",
                           "clear_remembered_login", "list_remembered_accounts"}) {
    ReplyCatcher reply;
    // Holds the arguments of all four commands at once, so extraction succeeds for each of them
    // and the refusal can only be about the window.
    const Json args{{"apiBaseUrl", "https://a"},
                    {"account", "ops"},
                    {"password", "p"},
                    {"accounts", Json::array()}};
    ASSERT_TRUE(command_dispatcher(app, InvokeRequest{name, "main", args, {}}, reply.responder()))
        << name;
    EXPECT_EQ(rejection(reply.wait()), "保存的登录信息仅允许在登录窗口访问") << name;
  }
}

}  // namespace
}  // namespace quvo::shell
