#include "crypto.h"

#include <gtest/gtest.h>

namespace quvo::server::crypto {
namespace {

TEST(Base64Test, DecodingAcceptsBothAlphabetsPaddingAndPemMarkers) {
  const std::string bytes("\xfb\xff\xfe\x00\x01", 5);
  EXPECT_EQ(base64_encode(bytes), "+//+AAE=");
  EXPECT_EQ(base64url_encode(bytes), "-__-AAE");
  for (const char* text : {"+//+AAE=", "-__-AAE", "-__-AAE=", " +//+\nAAE= ",
                           "-----BEGIN PUBLIC KEY-----\n+//+AAE=\n-----END PUBLIC KEY-----\n"}) {
    EXPECT_EQ(base64_decode_any(text), bytes) << text;
  }
  EXPECT_FALSE(base64_decode_any("abc*").has_value());
  EXPECT_FALSE(base64_decode_any("a").has_value());
}

TEST(HmacTest, MatchesTheStandardVector) {
  // RFC 4231, test case 2.
  EXPECT_EQ(hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // In pieces, empty ones among them, it is the MAC of the pieces joined.
  EXPECT_EQ(hex(hmac_sha256("Jefe", {"what do ya", "", " want for nothing?"})),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(AesGcmTest, AnyChangeToDataNonceOrTagFailsAuthentication) {
  std::string key = random_bytes(32), nonce = random_bytes(12);
  auto sealed = aes256gcm_encrypt(key, nonce, "aad", "plaintext");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(aes256gcm_decrypt(key, nonce, "aad", *sealed), "plaintext");
  std::string flipped = *sealed;
  flipped.back() = static_cast<char>(flipped.back() ^ 1);
  EXPECT_FALSE(aes256gcm_decrypt(key, nonce, "aad", flipped));
  EXPECT_FALSE(aes256gcm_decrypt(key, nonce, "aaD", *sealed));
  EXPECT_FALSE(aes256gcm_decrypt(key, random_bytes(12), "aad", *sealed));
  EXPECT_FALSE(aes256gcm_decrypt(key, nonce, "aad", sealed->substr(0, 10)));
}

TEST(RsaTest, OaepRoundTripThroughThePemForm) {
  auto key = RsaPrivateKey::generate(2048);
  ASSERT_TRUE(key);
  auto pem = key->to_pem();
  ASSERT_TRUE(pem);
  auto reloaded = RsaPrivateKey::from_pem(*pem);
  ASSERT_TRUE(reloaded);
  auto wrapped =
      rsa_oaep_sha256_encrypt(key->public_spki_der(), "32 bytes of key material here!!!");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(reloaded->oaep_sha256_decrypt(*wrapped), "32 bytes of key material here!!!");
  EXPECT_FALSE(reloaded->oaep_sha256_decrypt(wrapped->substr(1)));
  EXPECT_FALSE(
      RsaPrivateKey::from_pem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
}

}  // namespace
}  // namespace quvo::server::crypto
