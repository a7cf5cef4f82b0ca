/*
 * Checks the strict JSON reader and the record parsers built on it by feeding them short documents
 * and comparing the error texts. Two tests run through tables of cases; the others look at default
 * values and at writing text that is not UTF-8. Error texts that come from the JSON library are
 * matched in part, while those made by the record reader are compared whole, so changing the
 * wording or the field path of a message breaks these tests.
 */
#include "runtime_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime_files.h"

namespace quvo::webview2 {
namespace {

using ::testing::HasSubstr;

TEST(StrictJson, RefusesWhatTheUsualReaderLetsThrough) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The third case repeats the key only in the second object of a list, so each object must start
  // with its own key set. The number 18446744073709551616 is 2^64, one more than fits. The last
  // two cases are a stray closing brace and a byte that never occurs in UTF-8.
  const Case cases[] = {
      {R"({"a": 1, "a": 2})", "duplicate key \"a\""},
      {R"({"a": {"b": 1, "b": 1}})", "duplicate key \"b\""},
      {R"([{"a": 1}, {"a": 1, "c": 2, "a": 3}])", "duplicate key \"a\""},
      {R"({"a": 1.0})", "number 1.0 is not an unsigned 64-bit integer literal"},
      {R"({"a": 1e0})", "number 1e0 is not an unsigned 64-bit integer literal"},
      {R"({"a": 18446744073709551616})",
       "number 18446744073709551616 is not an unsigned 64-bit integer literal"},
      {R"({"a": -1})", "number -1 is not an unsigned integer"},
      {R"({"a": -0})", "number 0 is not an unsigned integer"},
      {R"({"a": 1})"
       "\n}",
       "parse error"},
      {"{\"a\": \"\xff\"}", "parse error"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_strict_json(c.text);
    // Stops the test if the text was accepted, because reading the error of a successful result is
    // not allowed.
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_THAT(parsed.error(), HasSubstr(c.error)) << c.text;
  }
  // Equal keys in different objects are no duplicates.
  auto parsed = parse_strict_json(R"({"a": {"a": 1}, "b": [{"a": 18446744073709551615}]})");
  // Here "a" occurs at three places in different objects, and the number is 2^64 - 1, the largest
  // accepted; it must come back exactly.
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ((*parsed)["b"][0]["a"].get<std::uint64_t>(), 18446744073709551615u);
}

TEST(RuntimeRecords, FieldTypesNullsAndUndeclaredKeys) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // Several cases sit right at a limit: 255 passes as a schema version and 256 does not, and the
  // process number 4294967296 is 2^32, one above the 32-bit range. The nested cases check that a
  // message names the full path, with the index for list items.
  const Case cases[] = {
      {"{}", ""},
      {R"({"schemaVersion": 255})", ""},
      {R"({"schemaVersion": 256})", "RuntimeState.schemaVersion: 256 is out of range"},
      {R"({"schemaVersion": null})", "RuntimeState.schemaVersion: must not be null"},
      {R"({"schemaVersion": "1"})", "RuntimeState.schemaVersion: must be an unsigned integer"},
      {R"({"activeVersion": null, "lastError": null, "bootAttempt": null})", ""},
      {R"({"failedVersions": null})", "RuntimeState.failedVersions: must not be null"},
      {R"({"failedVersions": {}})", "RuntimeState.failedVersions: must be a list"},
      {R"({"bootAttempt": {"version": "1.0.0.0", "startedAtUnixMs": 1}})",
       "RuntimeState.bootAttempt.pid: missing"},
      {R"({"bootAttempt": {"version": "1.0.0.0", "pid": 4294967296, "startedAtUnixMs": 1}})",
       "RuntimeState.bootAttempt.pid: 4294967296 is out of range"},
      {R"({"bootAttempt": {"version": "1.0.0.0", "pid": 1, "startedAtUnixMs": 1, "x": 0}})",
       "RuntimeState.bootAttempt: undeclared key \"x\""},
      {R"({"failedVersions": [{"version": "1.0.0.0", "failedAtUnixMs": 1, "reason": null}]})",
       "RuntimeState.failedVersions[0].reason: must not be null"},
      {R"({"activeVersion": 1})", "RuntimeState.activeVersion: must be text or null"},
      {R"({"updateChannel": "beta"})", "RuntimeState: undeclared key \"updateChannel\""},
      {"[]", "RuntimeState: must be an object"},
  };
  for (const Case& c : cases) {
    auto state = parse_runtime_state(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(state) << c.text << ": " << state.error();
    } else {
      ASSERT_FALSE(state) << c.text;
      // Compared whole, so the place, the reason and the order in which faults are found are all
      // fixed.
      EXPECT_EQ(state.error(), c.error);
    }
  }
  // No field is required here: an empty object must equal a default-built state.
  EXPECT_EQ(*parse_runtime_state("{}"), RuntimeState{});

  // The size is put in as text, so the test can give a literal that no 64-bit integer could hold.
  const std::string file = R"({"path": "msedge.dll", "size": SIZE, "sha256": "x"})";
  const auto manifest = [&](std::string size) {
    std::string entry = file;
    // The 4 is the length of the word being replaced.
    entry.replace(entry.find("SIZE"), 4, size);
    return parse_installed_manifest(R"({"schemaVersion": 1, "version": "1.0.0.0",)"
                                    R"("architecture": "x64", "archiveSha256": "x",)"
                                    R"("criticalFiles": [)" +
                                    entry + "]}");
  };
  EXPECT_TRUE(manifest("18446744073709551615"));
  EXPECT_THAT(manifest("18446744073709551616").error(),
              HasSubstr("not an unsigned 64-bit integer literal"));
  EXPECT_EQ(parse_installed_manifest(R"({"schemaVersion": 1, "version": "1.0.0.0",)"
                                     R"("architecture": "x64", "archiveSha256": "x",)"
                                     R"("criticalFiles": null})")
                .error(),
            "InstalledRuntimeManifest.criticalFiles: must not be null");
  // Unlike the runtime state, this record insists on its schema version.
  EXPECT_EQ(parse_candidate_marker(R"({"version": "1.0.0.0"})").error(),
            "CandidateMarker.schemaVersion: missing");
}

// Absent fields take their defaults: schema 1, last attempt 0 and no error. A schema of 7 is
// returned as read, so judging the version is left to the caller.
TEST(RuntimeRecords, RepairStateDefaultsAndSchemaNotTested) {
  auto only_attempt = parse_repair_state(R"({"lastAttemptUnixMs": 42})");
  ASSERT_TRUE(only_attempt);
  EXPECT_EQ(*only_attempt, (RepairState{1, 42, std::nullopt}));
  auto schema_seven = parse_repair_state(R"({"schemaVersion": 7, "lastError": "x"})");
  ASSERT_TRUE(schema_seven);
  EXPECT_EQ(*schema_seven, (RepairState{7, 0, "x"}));
}

TEST(RuntimeRecords, TextThatIsNotUtf8IsAnErrorWhenWrittenNotAnException) {
  RuntimeState state;
  // In UTF-8 the byte E4 opens a sequence of three bytes, and here the string ends right after it.
  state.last_error = "Zugriff verweigert \xE4";  // a localised ANSI message
  // Building the JSON value raises nothing; the bad byte is noticed only when the text is written
  // out, and there it must become an error value.
  auto text = to_pretty_json(to_json(state));
  ASSERT_FALSE(text);
  EXPECT_THAT(text.error(), HasSubstr("UTF-8"));
}

}  // namespace
}  // namespace quvo::webview2
