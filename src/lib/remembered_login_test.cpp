/*
 * Tests the remembered-login functions and their helpers against a fake store, an adjustable clock
 * and a store lookup that can be made to fail. The blob, trimming and clock tests call plain
 * functions. The fixture wraps the asynchronous bodies so that store answers are delivered until
 * the result is in, which lets its tests read as straight-line code; the last two tests bypass the
 * wrappers to check when answers arrive and how deeply they nest. A typical case plants raw text
 * with put, runs a command, then checks both the answer and what is left in the store.
 */
#include "remembered_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "testing/blocking_calls.h"
#include "testing/fake_credential_store.h"

namespace quvo::remembered_login {
namespace {

using ::testing::ElementsAre;
using namespace std::string_literals;

// A fixed present. Save times are unsigned, and even the largest age used here, 9'000'000'000, can
// be subtracted without going below zero.
constexpr std::uint64_t now_ms = 1'760'000'000'000;
constexpr std::string_view api = "https://admin.example.test";
constexpr std::string_view wrong_window = "保存的登录信息仅允许在登录窗口访问";
constexpr std::string_view unsupported = "保存的登录信息版本不受支持";

// Builds the store user the commands are expected to use for an address and account that are
// already trimmed. The line feed is the separator, so "a\nb" with "c" would give the same user as
// "a" with "b\nc"; the argument tests expect such input to be refused.
std::string user_of(std::string_view account) {
  return std::string(api) + "\n" + std::string(account);
}

class RememberedLoginTest : public ::testing::Test {
 protected:
  quvo::testing::FakeCredentialStore store;
  // An expected rather than a plain number, so a test can swap in an error and have the clock
  // itself fail.
  std::expected<std::uint64_t, Sentence> clock = now_ms;
  std::optional<std::string> store_unavailable;
  // Both callbacks look at the fixture's members each time they are called, so a test can change
  // the clock or make the store unavailable between two commands.
  Environment env{.store = [this]() -> std::expected<CredentialStore*, CredentialError> {
                    if (store_unavailable) {
                      return std::unexpected(CredentialError{*store_unavailable});
                    }
                    return &store;
                  },
                  .now_unix_millis = [this] { return clock; }};

  void SetUp() override { store.service = std::string(credential_service); }

  // The bodies, each run to its answer while the store answers later, as a real one does.
  quvo::testing::BlockingCalls blocking{[this] { return store.deliver_one(); }};
  // Inside the fixture these members hide the namespace functions of the same name. A test that
  // wants the callback form has to write remembered_login:: in front.
  template <class... A>
  auto read_remembered_login(A&&... a) {
    return blocking.read_remembered_login(std::forward<A>(a)...);
  }
  template <class... A>
  auto save_remembered_login(A&&... a) {
    return blocking.save_remembered_login(std::forward<A>(a)...);
  }
  template <class... A>
  auto clear_remembered_login(A&&... a) {
    return blocking.clear_remembered_login(std::forward<A>(a)...);
  }
  // Spelled out instead of forwarded, because a braced list such as {"ops"} cannot be deduced by a
  // template parameter pack.
  auto list_remembered_accounts(const Environment& e, std::string_view caller,
                                std::string_view address,
                                const std::vector<std::string>& accounts) {
    return blocking.list_remembered_accounts(e, caller, address, accounts);
  }

  void put(std::string_view account, std::string blob) { store.secrets[user_of(account)] = blob; }
  bool has(std::string_view account) const { return store.secrets.contains(user_of(account)); }
  auto read(std::string_view account) { return read_remembered_login(env, "login", api, account); }
  auto list(std::vector<std::string> accounts) {
    return list_remembered_accounts(env, "login", api, accounts);
  }
};

// The text is marker, version, save time in milliseconds and password, joined by line feeds. The
// password comes last and is not escaped, so its own spaces and line feeds appear unchanged.
TEST(RememberedLoginBlob, FormatIsTheExactVersionOneText) {
  EXPECT_EQ(format_remembered_login_blob(" pass\nword ", 1234),
            "QUVO_REMEMBERED_LOGIN\n1\n1234\n pass\nword ");
}

// Only the first three line feeds separate fields; later ones belong to the password, so "a\nb\n"
// survives whole. The version is judged before the rest, which is why "0\n" with no time after it
// is unsupported rather than invalid. An empty password makes the blob invalid.
TEST(RememberedLoginBlob, ParseClassifiesEveryShape) {
  using Kind = ParsedBlob::Kind;
  // The limits are those of 8 and 64 bits. Version 255 is readable but unsupported, while 256 is
  // not readable and so invalid. The time 18446744073709551615 is accepted and one more is
  // refused. A leading plus sign and leading zeros are allowed; a minus sign or a space is not.
  const struct {
    std::string text;
    Kind kind;
    std::uint64_t saved_at;
    std::string password;
  } cases[] = {
      {"QUVO_REMEMBERED_LOGIN\n1\n42\npw", Kind::valid, 42, "pw"},
      {"QUVO_REMEMBERED_LOGIN\n+1\n+42\npw", Kind::valid, 42, "pw"},
      {"QUVO_REMEMBERED_LOGIN\n001\n0\n\n", Kind::valid, 0, "\n"},
      {"QUVO_REMEMBERED_LOGIN\n1\n18446744073709551615\na\nb\n", Kind::valid, 18446744073709551615u,
       "a\nb\n"},
      {"QUVO_REMEMBERED_LOGIN\n2\n42\npw", Kind::unsupported_version, 0, ""},
      {"QUVO_REMEMBERED_LOGIN\n0\n", Kind::unsupported_version, 0, ""},
      {"QUVO_REMEMBERED_LOGIN\n255\ngarbage", Kind::unsupported_version, 0, ""},
      {"QUVO_REMEMBERED_LOGIN\n256\n42\npw", Kind::invalid, 0, ""},
      {"QUVO_REMEMBERED_LOGIN\n-1\n42\npw", Kind::invalid, 0, ""},
      {"QUVO_REMEMBERED_LOGIN\n+\n42\npw", Kind::invalid, 0, ""},
      {"QUVO_REMEMBERED_LOGIN\n\n42\npw", Kind::invalid, 0, ""},
      {"QUVO_REMEMBERED_LOGIN\n 1\n42\npw", Kind::invalid, 0, ""},
      {"QUVO_REMEMBERED_LOGIN\n1", Kind::invalid, 0, ""},
      {"QUVO_REMEMBERED_LOGIN\n1\n42", Kind::invalid, 0, ""},
      {"QUVO_REMEMBERED_LOGIN\n1\n42\n", Kind::invalid, 0, ""},
      {"QUVO_REMEMBERED_LOGIN\n1\n18446744073709551616\npw", Kind::invalid, 0, ""},
      {"QUVO_REMEMBERED_LOGIN\n1\n4x\npw", Kind::invalid, 0, ""},
      {"QUVO_REMEMBERED_LOGIN1\n42\npw", Kind::invalid, 0, ""},
      {"QUVO_REMEMBERED_LOGIX\n1\n42\npw", Kind::invalid, 0, ""},
      {"QUVO_REMEMBERED_LOGIN", Kind::invalid, 0, ""},
      {"ops\npassword", Kind::invalid, 0, ""},
      {"", Kind::invalid, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares the whole struct, so a blob that is not valid must also leave the time at 0 and the
    // password empty.
    EXPECT_EQ(parse_remembered_login_blob(c.text),
              (ParsedBlob{.kind = c.kind, .saved_at = c.saved_at, .password = c.password}));
  }
}

// Trimming works on whole characters at both ends and leaves inner spaces alone. In " \xe3\x80"
// the space goes, but the two bytes after it stay: they are the start of U+3000 without its third
// byte, so they do not count as white space.
TEST(RememberedLoginTrim, TrimsUnicodeWhiteSpaceOnly) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"  ops\t", "ops"},
      {"\u3000ops\u00a0", "ops"},
      {"\u2028\u2029\u205f\u202fo p\u1680\u0085\r\n", "o p"},
      {"\u200bops\u200b", "\u200bops\u200b"},  // zero-width space is not white space
      {"\xff ops", "\xff ops"},                // malformed bytes stop the trim, not crash it
      {" \xe3\x80", "\xe3\x80"},
      {" \n ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
  }
}

TEST(RememberedLoginClock, BeforeEpochIsRefusedAndMillisAreTruncated) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  // One nanosecond before the epoch must be an error. Converting to milliseconds first would
  // truncate it to 0 and hide that the time is negative.
  EXPECT_EQ(unix_millis_at(epoch - nanoseconds(1)).error(), "系统时间无效，无法读取登录信息");
  // 1'999'999'999 ns is 1999.999999 ms, which gives 1999 and not 2000.
  EXPECT_EQ(unix_millis_at(epoch + nanoseconds(1'999'999'999)).value(), 1999u);
  EXPECT_EQ(unix_millis_at(epoch).value(), 0u);
}

TEST_F(RememberedLoginTest, EveryCommandAnswersOnlyTheLoginWindow) {
  put("ops", format_remembered_login_blob("pw", now_ms));
  // Near misses of `login`: another window, different case, a trailing space, a prefix, a longer
  // name and nothing at all. The label has to match exactly.
  for (std::string_view caller : {"main", "Login", "login ", "logi", "login2", ""}) {
    SCOPED_TRACE(caller);
    EXPECT_EQ(read_remembered_login(env, caller, api, "ops").error(), wrong_window);
    EXPECT_EQ(save_remembered_login(env, caller, api, "ops", "new").error(), wrong_window);
    EXPECT_EQ(clear_remembered_login(env, caller, api, "ops").error(), wrong_window);
    EXPECT_EQ(list_remembered_accounts(env, caller, api, {"ops"}).error(), wrong_window);
  }
  // The refusal comes before any store access, so a caller with the wrong label cannot even cause
  // an expired entry to be deleted.
  EXPECT_TRUE(store.calls.empty());
  EXPECT_TRUE(has("ops"));
}

// An entry is fresh from age 0 up to, but not including, 604'800'000 ms, which is seven days. At
// exactly seven days it is already expired, and reading it answers nullopt and removes it.
TEST_F(RememberedLoginTest, ReadKeepsFreshEntriesAndDeletesExpiredOrFutureOnes) {
  const struct {
    std::int64_t age_ms;
    bool fresh;
  } cases[] = {
      {0, true},   {604'799'999, true}, {604'800'000, false}, {9'000'000'000, false},
      {-1, false},  // saved in the future
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age_ms);
    // The signed age is converted to unsigned here. For -1 the subtraction wraps around to now_ms
    // + 1, a save time one millisecond ahead of the clock.
    put("ops", format_remembered_login_blob("secret", now_ms - c.age_ms));
    auto got = read("ops");
    ASSERT_TRUE(got.has_value()) << got.error();
    if (c.fresh) {
      EXPECT_EQ(*got, (RememberedLogin{"ops", "secret"}));
      EXPECT_TRUE(has("ops"));
    } else {
      EXPECT_EQ(*got, std::nullopt);
      EXPECT_FALSE(has("ops"));
    }
  }
}

// Separates damaged data from data in a newer format. Version 256 cannot be read as a version, so
// that entry is deleted like any junk, while version 2 is well formed and is reported as
// unsupported but left in place.
TEST_F(RememberedLoginTest, ReadDeletesMalformedEntriesButKeepsNewerVersions) {
  put("bad", "QUVO_REMEMBERED_LOGIN\n256\n1\npw");
  put("junk", "some old text");
  put("newer", "QUVO_REMEMBERED_LOGIN\n2\n1\npw");
  EXPECT_EQ(read("bad").value(), std::nullopt);
  EXPECT_EQ(read("junk").value(), std::nullopt);
  EXPECT_EQ(read("newer").error(), unsupported);
  EXPECT_FALSE(has("bad"));
  EXPECT_FALSE(has("junk"));
  EXPECT_TRUE(has("newer"));

  EXPECT_EQ(list({"newer"}).error(), unsupported);
  // Save refuses as well, since writing would destroy an entry this version cannot read. Clear,
  // below, does remove it.
  EXPECT_EQ(save_remembered_login(env, "login", api, "newer", "pw").error(), unsupported);
  EXPECT_EQ(store.secrets[user_of("newer")], "QUVO_REMEMBERED_LOGIN\n2\n1\npw");
  EXPECT_TRUE(clear_remembered_login(env, "login", api, "newer").has_value());
  EXPECT_FALSE(has("newer"));
}

TEST_F(RememberedLoginTest, SaveTrimsTheKeyAndKeepsThePasswordExactly) {
  // A password made only of white space is accepted and kept. The s suffix matters for "nul\0in":
  // built from a plain character pointer, the string would end at the NUL.
  for (std::string password :
       {"   "s, "line1\nline2\n"s, "\n"s, " 密码 with\ttabs "s, "nul\0in"s}) {
    SCOPED_TRACE(password);
    ASSERT_TRUE(
        save_remembered_login(env, "login", "  https://admin.example.test \t", " ops ", password)
            .has_value());
    EXPECT_EQ(store.secrets.at(user_of("ops")), format_remembered_login_blob(password, now_ms));
    // Reads back with different padding from the save, so both commands must reduce address and
    // account to the same store user.
    EXPECT_EQ(
        read_remembered_login(env, "login", " https://admin.example.test\u3000", "\tops").value(),
        (RememberedLogin{"ops", password}));
  }
  // Five saves leave one entry, which shows that the padded address and account did not create a
  // user of their own.
  EXPECT_EQ(store.secrets.size(), 1u);
}

TEST_F(RememberedLoginTest, SaveReplacesValidAndMalformedEntries) {
  // The time 5 is long expired, but save does not care about the age of what it replaces. Neither
  // an old entry nor garbage stands in its way.
  for (std::string old : {format_remembered_login_blob("old", 5), std::string("garbage")}) {
    put("ops", old);
    ASSERT_TRUE(save_remembered_login(env, "login", api, "ops", "new").has_value());
    EXPECT_EQ(read("ops").value(), (RememberedLogin{"ops", "new"}));
  }
}

TEST_F(RememberedLoginTest, BadArgumentsAreRefusedBeforeTheStore) {
  using Cmd = std::function<std::expected<void, Sentence>()>;
  // Drops the value of a successful read or list so that both fit the Cmd signature next to save
  // and clear; only the error is of interest here.
  auto ignore = [](auto r) -> std::expected<void, Sentence> {
    if (!r) {
      return std::unexpected(r.error());
    }
    return {};
  };
  const struct {
    const char* name;
    Cmd run;
    std::string_view sentence;
  } cases[] = {
      {"save empty address", [&] { return save_remembered_login(env, "login", " ", "ops", "p"); },
       "API 地址、账号和密码不能为空"},
      {"save blank account",
       [&] { return save_remembered_login(env, "login", api, "\u3000\t", "p"); },
       "API 地址、账号和密码不能为空"},
      {"save empty password", [&] { return save_remembered_login(env, "login", api, "ops", ""); },
       "API 地址、账号和密码不能为空"},
      {"save account with LF",
       [&] { return save_remembered_login(env, "login", api, "o\nps", "p"); },
       "API 地址和账号格式无效"},
      {"save address with NUL",
       [&] { return save_remembered_login(env, "login", "https://a\0b"s, "ops", "p"); },
       "API 地址和账号格式无效"},
      {"read blank account", [&] { return ignore(read("   ")); }, "账号不能为空"},
      {"read blank address",
       [&] { return ignore(read_remembered_login(env, "login", " ", "ops")); },
       "API 地址和账号格式无效"},
      {"read account with NUL", [&] { return ignore(read("o\0ps"s)); }, "API 地址和账号格式无效"},
      {"clear blank account", [&] { return clear_remembered_login(env, "login", api, "   "); },
       "API 地址和账号格式无效"},
      {"list address with NUL",
       [&] { return ignore(list_remembered_accounts(env, "login", "https://a\0"s, {"ops"})); },
       "API 地址格式无效"},
      {"list address with LF before trimming",
       [&] { return ignore(list_remembered_accounts(env, "login", "https://a\n", {"ops"})); },
       "API 地址格式无效"},
      {"list blank address",
       [&] { return ignore(list_remembered_accounts(env, "login", "\u3000", {"ops"})); },
       "API 地址格式无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run().error(), c.sentence);
  }
  // Checked once after the loop: none of the cases above may have made a store call.
  EXPECT_TRUE(store.calls.empty());
}

// Switches on one failure at a time and resets it before the next. The start of each sentence
// names the step that failed, and the store's own text follows the colon.
TEST_F(RememberedLoginTest, StoreFailuresBecomeTheirSentences) {
  put("ops", format_remembered_login_blob("pw", 1));  // expired, so reading deletes it

  store_unavailable = "no default store";
  EXPECT_EQ(read("ops").error(), "无法访问系统凭据库: no default store");
  // An empty list still needs the store, because with no names given the command looks for the
  // legacy entry. The same holds for the read failure further down.
  EXPECT_EQ(list({}).error(), "无法访问系统凭据库: no default store");
  store_unavailable.reset();

  store.fail_check = "user too long";
  EXPECT_EQ(clear_remembered_login(env, "login", api, "ops").error(),
            "无法访问系统凭据库: user too long");
  store.fail_check.reset();

  store.fail_read = "bus gone";
  EXPECT_EQ(read("ops").error(), "无法读取系统保存的登录信息: bus gone");
  // Save reports a read failure because it looks at the existing entry before writing over it.
  EXPECT_EQ(save_remembered_login(env, "login", api, "ops", "p").error(),
            "无法读取系统保存的登录信息: bus gone");
  EXPECT_EQ(list({}).error(), "无法读取系统保存的登录信息: bus gone");
  store.fail_read.reset();

  store.fail_remove = "locked";
  // Reading or listing an expired entry includes deleting it, so a failed delete is returned as
  // the error instead of being hidden behind an empty answer.
  EXPECT_EQ(read("ops").error(), "无法清除保存的登录信息: locked");
  EXPECT_EQ(list({"ops"}).error(), "无法清除保存的登录信息: locked");
  EXPECT_EQ(clear_remembered_login(env, "login", api, "ops").error(),
            "无法清除保存的登录信息: locked");
  store.fail_remove.reset();

  store.fail_write = "secret too long";
  EXPECT_EQ(save_remembered_login(env, "login", api, "ops", "p").error(),
            "无法保存登录信息: secret too long");
  // After the failed removals and the failed write, the original entry is still there unchanged.
  EXPECT_EQ(store.secrets.at(user_of("ops")), format_remembered_login_blob("pw", 1));
}

// The clock is needed to judge the age of a well-formed entry and to stamp a new one. A missing or
// malformed entry has no age to judge, so those reads still succeed.
TEST_F(RememberedLoginTest, AnUnusableClockFailsOnlyWhenTimeMatters) {
  put("ops", format_remembered_login_blob("pw", now_ms));
  put("junk", "junk");
  clock = std::unexpected(Sentence("系统时间无效，无法读取登录信息"));
  EXPECT_EQ(read("ops").error(), "系统时间无效，无法读取登录信息");
  EXPECT_EQ(save_remembered_login(env, "login", api, "ops", "p").error(),
            "系统时间无效，无法读取登录信息");
  EXPECT_EQ(read("none").value(), std::nullopt);
  EXPECT_EQ(read("junk").value(), std::nullopt);
  // Without a usable time the entry is neither deleted as expired nor overwritten by the failed
  // save.
  EXPECT_EQ(store.secrets.at(user_of("ops")), format_remembered_login_blob("pw", now_ms));
}

TEST_F(RememberedLoginTest, ClearRemovesTheEntryAndAcceptsAMissingOne) {
  put("ops", format_remembered_login_blob("pw", now_ms));
  EXPECT_TRUE(clear_remembered_login(env, "login", api, " ops ").has_value());
  EXPECT_FALSE(has("ops"));
  // Clearing an entry that is already gone counts as success, so a caller can repeat the command.
  EXPECT_TRUE(clear_remembered_login(env, "login", api, "ops").has_value());
}

TEST_F(RememberedLoginTest, ListNormalisesCandidatesInOrder) {
  const struct {
    std::vector<std::string> accounts;
    std::vector<std::string> listed;
  } cases[] = {
      {{"Ops", "ops ", "", "a", "x\ny"}, {"Ops", "a"}},
      {{" b ", "A", "B", "a", "\u3000OPS"}, {"b", "A", "OPS"}},
      {{"\u00c9", "\u00e9"}, {"\u00c9", "\u00e9"}},  // only ASCII letters fold
      {{"n\0ul"s, "   ", "\t"}, {}},
  };
  for (const auto& c : cases) {
    // Nothing is stored for these accounts, yet they are listed: a missing entry affects the
    // expired flag, not whether the name appears.
    auto got = list(c.accounts);
    ASSERT_TRUE(got.has_value()) << got.error();
    std::vector<std::string> names;
    for (const auto& entry : *got) {
      names.push_back(entry.account);
    }
    EXPECT_EQ(names, c.listed);
  }
}

TEST_F(RememberedLoginTest, ListReportsFreshnessAndCleansUp) {
  put("fresh", format_remembered_login_blob("pw", now_ms - 10));
  // Exactly seven days old, the first age that counts as expired.
  put("old", format_remembered_login_blob("pw", now_ms - 604'800'000));
  put("junk", "not a blob");
  auto got = list({"fresh", "old", "junk", "missing"});
  ASSERT_TRUE(got.has_value()) << got.error();
  // Expired, malformed and missing entries look the same in the answer. The difference shows in
  // the store, where the expired and malformed ones have been deleted and the fresh one remains.
  EXPECT_THAT(*got,
              ElementsAre(RememberedAccount{"fresh", false}, RememberedAccount{"old", true},
                          RememberedAccount{"junk", true}, RememberedAccount{"missing", true}));
  EXPECT_TRUE(has("fresh"));
  EXPECT_FALSE(has("old"));
  EXPECT_FALSE(has("junk"));
}

// The walk goes account by account, and an error discards the whole answer: `a` is fresh, but the
// caller gets the error for `b` and no partial list.
TEST_F(RememberedLoginTest, ListStopsAtTheFirstError) {
  put("a", format_remembered_login_blob("pw", now_ms));
  put("b", "QUVO_REMEMBERED_LOGIN\n2\n0\npw");
  put("c", "junk");
  EXPECT_EQ(list({"a", "b", "c"}).error(), unsupported);
  EXPECT_TRUE(has("c"));  // nothing after the failing entry was touched
}

// The legacy entry sits under the user `default` as account, line feed, password. It is consulted
// only when the caller passes no names: its trimmed account is listed and the entry removed.
// "ops\nx" yields `ops` as expired, since nothing is stored under that account's own user, while
// `current` is fresh because the loop plants such an entry.
TEST_F(RememberedLoginTest, LegacyEntryIsMigratedOnceWhenNoNamesAreKnown) {
  const struct {
    std::string legacy;
    std::vector<RememberedAccount> listed;
    bool legacy_kept;
  } cases[] = {
      {"ops\nx", {{"ops", true}}, false},
      {" current \nold password", {{"current", false}}, false},
      {"ops\n", {}, false},
      {"\nsecret", {}, false},
      {" \u3000\nsecret", {}, false},
      {"no line feed", {}, false},
      {"QUVO_REMEMBERED_LOGIN", {}, true},
      {"QUVO_REMEMBERED_LOGIN\n1\n5\npw", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legacy);
    // Starts each case with an empty store, so an entry kept by one case cannot affect the next.
    store.secrets.clear();
    store.secrets["default"] = c.legacy;
    put("current", format_remembered_login_blob("pw", now_ms));
    auto got = list({});
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.listed);
    EXPECT_EQ(store.secrets.contains("default"), c.legacy_kept);
  }

  store.secrets["default"] = "ops\nx";
  EXPECT_EQ(list({"other"}).value(), (std::vector<RememberedAccount>{{"other", true}}));
  EXPECT_TRUE(store.secrets.contains("default"));  // a known list leaves the old entry alone

  store.secrets.erase("default");
  // With neither names nor a legacy entry the answer is an empty list, not an error.
  EXPECT_EQ(list({}).value(), std::vector<RememberedAccount>{});
}

TEST_F(RememberedLoginTest, EachBodyAnswersOnlyOnceTheStoreHasAnswered) {
  put("ops", format_remembered_login_blob("pw", now_ms - 604'800'000));  // read, then delete
  // The outer optional tells whether the callback has run at all; the expected inside it is the
  // command's result, which may itself hold nullopt.
  std::optional<std::expected<std::optional<RememberedLogin>, Sentence>> got;
  remembered_login::read_remembered_login(env, "login", api, "ops",
                                          [&](auto result) { got = std::move(result); });
  // The call has returned but the store has not answered, so there must be no result yet. After
  // the first delivery there is still none, because the delete has to finish before the read may
  // answer.
  EXPECT_FALSE(got.has_value());
  ASSERT_TRUE(store.deliver_one());  // the read
  EXPECT_FALSE(got.has_value());
  ASSERT_TRUE(store.deliver_one());  // the delete
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value(), std::nullopt);
  EXPECT_FALSE(has("ops"));

  // A save takes two store steps. After the first, the entry is still absent and no answer has
  // been given; success is reported only once the write has been delivered.
  std::optional<std::expected<void, Sentence>> saved;
  remembered_login::save_remembered_login(env, "login", api, "ops", "new",
                                          [&](auto result) { saved = std::move(result); });
  ASSERT_TRUE(store.deliver_one());  // the read of what is there
  EXPECT_FALSE(saved.has_value());
  EXPECT_FALSE(has("ops"));
  ASSERT_TRUE(store.deliver_one());  // the write
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->has_value());
  // Both commands are finished and have left no store call behind.
  EXPECT_EQ(store.waiting(), 0u);
}

TEST_F(RememberedLoginTest, AStoreThatAnswersAtOnceListsEveryAccountInOrder) {
  // As the Windows store does: each answer arrives before the call returns.
  store.answer_later = false;
  std::vector<std::string> accounts;
  std::vector<RememberedAccount> expected;
  for (int i = 0; i < 2000; ++i) {
    accounts.push_back("ops" + std::to_string(i));
    // Every third account, starting with ops0, gets a fresh entry; the others are missing and
    // therefore expected as expired. The mix would reveal a flag attached to the wrong account.
    if (i % 3 == 0) {
      put(accounts.back(), format_remembered_login_blob("pw", now_ms));
    }
    expected.push_back({accounts.back(), i % 3 != 0});
  }
  std::optional<std::expected<std::vector<RememberedAccount>, Sentence>> got;
  remembered_login::list_remembered_accounts(env, "login", api, accounts,
                                             [&](auto result) { got = std::move(result); });
  // No delivery is needed here: with immediate answers the callback has already run by the time
  // the call returns.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value(), expected);
  // A walk that started each account from inside the previous answer would nest 2000 deep here,
  // and a long enough list could exhaust the stack.
  EXPECT_LE(store.deepest_answer, 1);  // the walk does not nest one account inside the last
}

}  // namespace
}  // namespace quvo::remembered_login
