// Runs against the platform's real credential store.
#include <gtest/gtest.h>

#include <random>

#include "credential_store.h"
#include "remembered_login.h"
#include "testing/blocking_calls.h"
#include "testing/real_store_loop.h"

namespace quvo {
namespace {

using namespace std::string_literals;
namespace rl = remembered_login;

// A fixed time, so the ages and stored texts in the tests are exact and do not depend on the
// machine's clock.
constexpr std::uint64_t now_ms = 1'760'000'000'000;

// Keys of this run only, so that a test never meets an entry of an earlier one.
std::string unique_api() {
  // Drawn once per process: the tests of one run share the address and rely on TearDown to remove
  // their entries in between.
  static const std::string api = [] {
    std::random_device device;
    return "https://store-test-" + std::to_string(device()) + ".invalid";
  }();
  return api;
}

// Gives the tests two routes to the same entries: raw access through write, lookup, put and get,
// and the remembered-login calls through blocking. Comparing the two shows what those calls really
// left in the store.
class RealStoreTest : public ::testing::Test {
 protected:
  CredentialStore* store = nullptr;
  std::uint64_t clock = now_ms;
  // The time function reads clock through this at the moment of the call, so env must not outlive
  // the fixture.
  rl::Environment env{
      .store = [] { return default_credential_store(); },
      .now_unix_millis = [this] { return std::expected<std::uint64_t, rl::Sentence>(clock); }};
  std::vector<CredentialKey> used;
  quvo::testing::BlockingCalls blocking{quvo::testing::turn_real_store_loop};

  void SetUp() override {
    auto s = default_credential_store();
    // A fatal failure in SetUp skips the test body, so store is not used while still null.
    ASSERT_TRUE(s.has_value()) << s.error().description;
    store = *s;
  }
  void TearDown() override {
    // The same key may be listed several times, and a test may have removed it already. Removing a
    // missing entry is harmless, so the results are ignored.
    for (const auto& key : used) {
      (void)blocking.remove(*store, key);
    }
  }
  CredentialKey key_for(std::string_view account) {
    // The user part is address, line feed, account. It must equal the key that the
    // remembered-login calls build, since tests write by one route and read by the other.
    CredentialKey key{std::string(rl::credential_service),
                      unique_api() + "\n" + std::string(account)};
    used.push_back(key);
    return key;
  }
  auto write(const CredentialKey& key, std::string secret) {
    return blocking.write(*store, key, std::move(secret));
  }
  auto lookup(const CredentialKey& key) { return blocking.read(*store, key); }
  auto remove(const CredentialKey& key) { return blocking.remove(*store, key); }
  void put(std::string_view account, std::string_view secret) {
    // ASSERT_TRUE leaves only put, not the calling test, and needs a function returning void.
    ASSERT_TRUE(write(key_for(account), std::string(secret)).has_value());
  }
  std::optional<std::string> get(std::string_view account) {
    auto got = lookup(key_for(account));
    EXPECT_TRUE(got.has_value()) << got.error().description;
    // A failed lookup is recorded as a test failure and then looks like a missing entry to the
    // caller.
    return got.value_or(std::nullopt);
  }
  auto read(std::string_view account) {
    return blocking.read_remembered_login(env, "login", unique_api(), account);
  }
};

TEST_F(RealStoreTest, SecretsRoundTripExactly) {
  // The s suffix keeps the NUL in the last string; a plain literal would end after "nul". The
  // rounds share one key, so each write after the first also tests replacement.
  for (std::string secret : {"plain"s, "   "s, "a\nb\n"s, "密码\tmit Umlaut ä"s, "nul\0inside"s}) {
    SCOPED_TRACE(secret);
    put("round-trip", secret);
    EXPECT_EQ(get("round-trip"), secret);
  }
  auto removed = remove(key_for("round-trip"));
  ASSERT_TRUE(removed.has_value()) << removed.error().description;
  EXPECT_EQ(*removed, CredentialDeleteOutcome::deleted);
  EXPECT_EQ(get("round-trip"), std::nullopt);
  EXPECT_EQ(remove(key_for("round-trip")).value(), CredentialDeleteOutcome::no_entry);
}

TEST_F(RealStoreTest, EntriesAreKeyedByServiceAndUser) {
  // Letter case is not part of the key everywhere (Windows target names ignore it).
  put("ops", "first");
  // "ops" is a prefix of "ops2", and the next key shares its user but not its service, so a match
  // on only part of the key would show up.
  put("ops2", "second");
  CredentialKey other_service{"com.quvo.admin.other", key_for("ops").user};
  used.push_back(other_service);
  ASSERT_TRUE(write(other_service, "other").has_value());
  EXPECT_EQ(get("ops"), "first");
  EXPECT_EQ(get("ops2"), "second");
  EXPECT_EQ(lookup(other_service).value(), "other");
}

TEST_F(RealStoreTest, KeysWithNulAreRefused) {
  // check_key and write must agree: a key refused by the check must not reach the store by writing
  // directly.
  EXPECT_FALSE(store->check_key({"svc", "a\0b"s}).has_value());
  EXPECT_FALSE(write({"svc", "a\0b"s}, "x").has_value());
}

TEST_F(RealStoreTest, FreshnessBoundaryAndFutureEntries) {
  const struct {
    std::int64_t age_ms;
    // 604,800,000 ms are seven days. One millisecond less is still fresh, exactly seven days is
    // not, and -1 is an entry stamped one millisecond after now_ms, which does not count as fresh
    // either.
    bool fresh;
  } cases[] = {{604'799'999, true}, {604'800'000, false}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age_ms);
    put("ops", rl::format_remembered_login_blob("pw", now_ms - c.age_ms));
    auto got = read("ops");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->has_value(), c.fresh);
    // Looks at the store directly: reading an entry that is not fresh also deletes it.
    EXPECT_EQ(get("ops").has_value(), c.fresh);
  }
}

TEST_F(RealStoreTest, VersionTwoIsKeptAndVersion256Deleted) {
  put("v2", "QUVO_REMEMBERED_LOGIN\n2\n1\npw");
  put("v256", "QUVO_REMEMBERED_LOGIN\n256\n1\npw");
  // An entry of version 2 gives an error for both read and save and stays untouched, while version
  // 256 reads as no login and its entry is removed.
  EXPECT_EQ(read("v2").error(), "保存的登录信息版本不受支持");
  EXPECT_EQ(blocking.save_remembered_login(env, "login", unique_api(), "v2", "new").error(),
            "保存的登录信息版本不受支持");
  EXPECT_EQ(get("v2"), "QUVO_REMEMBERED_LOGIN\n2\n1\npw");
  EXPECT_EQ(read("v256").value(), std::nullopt);
  EXPECT_EQ(get("v256"), std::nullopt);
}

TEST_F(RealStoreTest, BlankAndMultiLinePasswordsRoundTrip) {
  for (std::string password : {"    ", "first\nsecond\n"}) {
    // The blanks around address and account are trimmed before the key is built, so "ops" finds
    // the entry below. The password must keep its blanks and line feeds.
    ASSERT_TRUE(
        blocking.save_remembered_login(env, "login", "  " + unique_api() + " ", " ops\t", password)
            .has_value());
    EXPECT_EQ(read("ops").value(), (rl::RememberedLogin{"ops", password}));
    EXPECT_EQ(get("ops"), rl::format_remembered_login_blob(password, now_ms));
  }
  ASSERT_TRUE(blocking.clear_remembered_login(env, "login", unique_api(), "ops").has_value());
  EXPECT_EQ(get("ops"), std::nullopt);
}

TEST_F(RealStoreTest, ListDeduplicatesAndDeletesWhatExpired) {
  put("Ops", rl::format_remembered_login_blob("pw", now_ms));
  put("a", rl::format_remembered_login_blob("pw", now_ms - 604'800'000));
  // Two of the five accounts come back: "ops " gets no line beside "Ops", and the empty name and
  // the one with a line feed are dropped. "a" is exactly seven days old, so it stays listed while
  // its entry is deleted.
  auto got = blocking.list_remembered_accounts(env, "login", unique_api(),
                                               {"Ops", "ops ", "", "a", "x\ny"});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, (std::vector<rl::RememberedAccount>{{"Ops", false}, {"a", true}}));
  EXPECT_EQ(get("a"), std::nullopt);
}

TEST_F(RealStoreTest, LegacyEntryIsMigrated) {
  // This user part is fixed and has no address in it, so key_for cannot build it and the key is
  // noted for TearDown by hand.
  CredentialKey legacy{std::string(rl::credential_service), "default"};
  used.push_back(legacy);
  // The old format is the account, a line feed, then the password. The account comes back trimmed
  // as "veteran", and the old entry is gone after listing.
  ASSERT_TRUE(write(legacy, " veteran \nold password").has_value());
  auto got = blocking.list_remembered_accounts(env, "login", unique_api(), {});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, (std::vector<rl::RememberedAccount>{{"veteran", true}}));
  EXPECT_EQ(lookup(legacy).value(), std::nullopt);

  // Without a line feed there is no account to take over; listing still succeeds with an empty
  // result and deletes the entry.
  ASSERT_TRUE(write(legacy, "no line feed").has_value());
  EXPECT_EQ(blocking.list_remembered_accounts(env, "login", unique_api(), {}).value(),
            std::vector<rl::RememberedAccount>{});
  EXPECT_EQ(lookup(legacy).value(), std::nullopt);
}

TEST_F(RealStoreTest, TheAdminWindowIsRefused) {
  put("ops", rl::format_remembered_login_blob("pw", now_ms));
  EXPECT_EQ(blocking.read_remembered_login(env, "main", unique_api(), "ops").error(),
            "保存的登录信息仅允许在登录窗口访问");
  EXPECT_EQ(blocking.clear_remembered_login(env, "main", unique_api(), "ops").error(),
            "保存的登录信息仅允许在登录窗口访问");
  // The refused clear must leave the entry in place, not just report an error.
  EXPECT_TRUE(get("ops").has_value());
}

}  // namespace
}  // namespace quvo
