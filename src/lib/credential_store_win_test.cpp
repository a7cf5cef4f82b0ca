// The Windows binding's record layout and the limits Wine itself does not enforce.
#include <windows.h>
// wincred.h needs the types of windows.h.
#include <wincred.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "credential_store.h"
#include "remembered_login.h"
#include "testing/blocking_calls.h"
#include "testing/real_store_loop.h"

namespace quvo {
namespace {

namespace rl = remembered_login;

struct CredFreeDeleter {
  void operator()(CREDENTIALW* c) const { CredFree(c); }
};

// Writes through the binding and then checks the raw record or the limits. The store is
// dereferenced without a check because the Windows default_credential_store has no failing path.
class WindowsStoreTest : public ::testing::Test {
 protected:
  CredentialStore* store = *default_credential_store();
  std::vector<CredentialKey> used;
  quvo::testing::BlockingCalls blocking{quvo::testing::turn_real_store_loop};
  void TearDown() override {
    for (const auto& key : used) {
      (void)blocking.remove(*store, key);
    }
  }
  auto write(const CredentialKey& k, std::string secret) {
    return blocking.write(*store, k, std::move(secret));
  }
  // Returns a copy, so a key held by a test stays valid when used grows and moves its elements.
  CredentialKey key(std::string user) {
    used.push_back({std::string(rl::credential_service), std::move(user)});
    return used.back();
  }
};

TEST_F(WindowsStoreTest, StoresAGenericEnterpriseCredentialWithUtf16Secret) {
  const auto k = key("https://win-layout.invalid\nops");
  ASSERT_TRUE(write(k, "pw\n密").has_value());
  CREDENTIALW* raw = nullptr;
  // Reads past the binding with the target name spelled out, so a changed name layout fails here
  // even if the binding still finds its own entries.
  ASSERT_TRUE(CredReadW(L"https://win-layout.invalid\nops.com.quvo.admin.remembered-login",
                        CRED_TYPE_GENERIC, 0, &raw));
  std::unique_ptr<CREDENTIALW, CredFreeDeleter> credential(raw);
  EXPECT_EQ(credential->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(std::wstring(credential->UserName), L"https://win-layout.invalid\nops");
  const wchar_t expected[] = L"pw\n\u5bc6";
  // Three ASCII characters and one CJK character are four units, so eight bytes. The expected
  // array also has a terminator, which the record must not contain and the comparison leaves out.
  ASSERT_EQ(credential->CredentialBlobSize, 8u);
  EXPECT_EQ(std::memcmp(credential->CredentialBlob, expected, 8), 0);
}

TEST_F(WindowsStoreTest, SizeLimitsAreEnforcedByTheBinding) {
  const auto k = key("https://win-limits.invalid\nops");
  // The limit counts UTF-16 code units: a CJK character is one, an emoji two.
  EXPECT_TRUE(write(k, std::string(1280, 'x')).has_value());
  EXPECT_FALSE(write(k, std::string(1281, 'x')).has_value());
  std::string cjk;
  for (int i = 0; i < 1280; ++i)
    cjk += "密";
  EXPECT_TRUE(write(k, cjk).has_value());
  EXPECT_FALSE(write(k, cjk + "x").has_value());
  std::string emoji;
  // 641 emoji are 1,282 units, two over the limit, although they are far fewer than 1,280
  // characters.
  for (int i = 0; i < 641; ++i)
    emoji += "\U0001F600";
  EXPECT_FALSE(write(k, emoji).has_value());

  // The user limit is inclusive: 513 units pass and 514 do not.
  EXPECT_TRUE(store->check_key({"s", std::string(513, 'u')}).has_value());
  EXPECT_FALSE(store->check_key({"s", std::string(514, 'u')}).has_value());
  // The target here is 32,767 + 1 + 1 = 32,769 units; the next line comes to exactly 32,767 and
  // passes.
  EXPECT_FALSE(store->check_key({std::string(32'767, 's'), "u"}).has_value());
  EXPECT_TRUE(store->check_key({std::string(32'765, 's'), "u"}).has_value());
}

TEST_F(WindowsStoreTest, AnOverlongPasswordFailsTheSave) {
  const auto api = std::string("https://win-long.invalid");
  // The save builds its key itself, so the same key is noted here by hand for TearDown.
  used.push_back({std::string(rl::credential_service), api + "\nops"});
  // A time of 1 keeps the stamp in the header to one digit. A present-day stamp has thirteen
  // digits and would leave twelve units less for the password.
  rl::Environment env{
      .store = [] { return default_credential_store(); },
      .now_unix_millis = [] { return std::expected<std::uint64_t, rl::Sentence>(1); }};
  // The header "QUVO_REMEMBERED_LOGIN\n1\n1\n" takes 26 of the 1,280 units.
  EXPECT_TRUE(
      blocking.save_remembered_login(env, "login", api, "ops", std::string(1254, 'p')).has_value());
  const auto too_long =
      blocking.save_remembered_login(env, "login", api, "ops", std::string(1255, 'p'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_TRUE(too_long.error().starts_with("无法保存登录信息: ")) << too_long.error();
  // The refused save must not harm the earlier entry: the password with 1,254 characters is still
  // there.
  EXPECT_EQ(blocking.read_remembered_login(env, "login", api, "ops").value()->password,
            std::string(1254, 'p'));
}

TEST_F(WindowsStoreTest, AnOverlongAccountCannotOpenAnEntry) {
  rl::Environment env = rl::system_environment();
  // Address, line feed and account make 17 + 1 + 600 = 618 units, over the 513 allowed for the
  // user. The refusal must surface as an error and not look like a missing entry.
  const auto got =
      blocking.read_remembered_login(env, "login", "https://a.invalid", std::string(600, 'a'));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("无法访问系统凭据库: ")) << got.error();
}

}  // namespace
}  // namespace quvo
