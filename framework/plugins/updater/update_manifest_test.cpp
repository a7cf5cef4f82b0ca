/*
 * Tests version precedence and manifest parsing, on accepted input and on lists of malformed input
 * that must be refused.
 */
#include "updater/update_manifest.h"

#include <gtest/gtest.h>

#include "updater/semantic_version.h"

namespace quvo::plugins {
namespace {

TEST(SemanticVersion, OrdersByPrecedence) {
  // Each entry must rank below the next. "beta.2" before "beta.11" and "0.2.5" before "0.10.0"
  // would fail if numbers were compared as text.
  const std::vector<std::string> ascending = {
      "0.2.3",        "0.2.4-alpha",   "0.2.4-alpha.1", "0.2.4-alpha.beta",
      "0.2.4-beta.2", "0.2.4-beta.11", "0.2.4-rc.1",    "0.2.4",
      "0.2.5",        "0.10.0",        "1.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(SemanticVersion::parse(ascending[i]).value(),
              SemanticVersion::parse(ascending[i + 1]).value())
        << ascending[i] << " < " << ascending[i + 1];
  }
  // Build metadata does not affect equality.
  EXPECT_EQ(SemanticVersion::parse("0.2.4+build.7").value(),
            SemanticVersion::parse("0.2.4").value());
  for (const char* bad : {"", "0.2", "0.2.4.1", "v0.2.4", "01.2.3", "0.2.4-", "0.2.4-01", "0.2.4+",
                          "a.b.c", "0.2.4-x..y"}) {
    EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
  }
}

TEST(UpdateManifest, ReadsTheDocumentedFieldsAndRejectsMalformedOnes) {
  auto ok = parse_update_manifest(
      R"({"version":"1.2.3","platforms":{"windows-x86_64":{"url":"https://h/a.msi","signature":"c2ln"}}})");
  ASSERT_TRUE(ok) << ok.error();
  // An absent optional field is no error and reads as empty.
  EXPECT_FALSE(ok->notes);
  EXPECT_EQ(ok->platforms.at("windows-x86_64").url, "https://h/a.msi");
  // Covers a non-object root, missing version, platforms or url, wrong types for version and
  // notes, and text that is not JSON.
  for (const char* bad :
       {R"([])", R"({"platforms":{}})", R"({"version":"1.2.3"})", R"({"version":1,"platforms":{}})",
        R"({"version":"1.2.3","platforms":{"linux-x86_64":{"signature":"x"}}})",
        R"({"version":"1.2.3","notes":7,"platforms":{}})", "not json"}) {
    EXPECT_FALSE(parse_update_manifest(bad)) << bad;
  }
}

}  // namespace
}  // namespace quvo::plugins
