// The real asset table against the console build it came from.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "config/app_context.h"
#include "framework/asset_protocol.h"

namespace quvo::config {
namespace {

// Builds a hash as a Content-Security-Policy writes it, single quotes included. The 32-byte digest
// becomes 44 base64 characters, so the result has 8 + 44 + 1 = 53, the length checked below.
std::string sha256_source_expression(const framework::Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[64] = {};
  int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  std::string expression = "'sha256-";
  expression.append(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(written));
  expression.push_back('\'');
  return expression;
}

// Binary mode keeps line ends unchanged on Windows. A file that cannot be opened gives empty
// bytes, not an error.
framework::Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return framework::Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(EmbeddedAssets, EveryFileOfTheBuildIsServedByteForByte) {
  auto table = embedded_assets();
  std::filesystem::path dist = QUVO_CONSOLE_DIST;
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) {
      // Keys take the table's form, with forward slashes on every platform and one in front:
      // assets/a.js becomes "/assets/a.js".
      std::string key = entry.path().lexically_relative(dist).generic_string();
      key.insert(key.begin(), '/');
      on_disk.insert(std::move(key));
    }
  }
  std::set<std::string> embedded;
  for (const auto& asset : table.assets)
    embedded.insert(std::string(asset.path));
  // Equality works both ways: a file left out of the table fails, and so does one no longer in the
  // build.
  EXPECT_EQ(embedded, on_disk);
  ASSERT_TRUE(embedded.contains("/index.html"));
  for (const auto& path : on_disk) {
    auto served = framework::serve_asset(table, path);
    ASSERT_EQ(served.status, 200) << path;
    // EXPECT_TRUE on the comparison keeps a mismatch from printing whole files. substr(1) drops
    // the leading slash, which would otherwise make the path absolute and discard `dist`.
    EXPECT_TRUE(served.body == read_file(dist / path.substr(1))) << path;
  }
}

TEST(EmbeddedAssets, OneHashPerScriptMatchingTheServedBytes) {
  auto table = embedded_assets();
  std::set<std::string> expected;
  for (const auto& asset : table.assets) {
    if (!asset.path.ends_with(".js") && !asset.path.ends_with(".mjs"))
      continue;
    auto served = framework::serve_asset(table, asset.path);
    // Hashes the decompressed body, because a browser checks the bytes it receives.
    expected.insert(sha256_source_expression(served.body));
  }
  EXPECT_FALSE(expected.empty());
  std::set<std::string> hashes;
  for (auto hash : table.script_hashes) {
    EXPECT_EQ(hash.size(), 53u) << hash;
    hashes.insert(std::string(hash));
  }
  EXPECT_EQ(hashes, expected);
  // The sets hide repeats, so this catches a hash listed twice.
  EXPECT_EQ(table.script_hashes.size(), expected.size());
}

}  // namespace
}  // namespace quvo::config
