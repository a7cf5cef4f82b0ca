/*
 * Checks the validators first one by one and then through whole documents, comparing the exact
 * error texts. The document tests start from valid_document, apply an edit to the JSON, and let
 * error_of serialise and validate the result. Because validation stops at its first failure, the
 * expected text also shows which check was reached. The last test applies the same validation to
 * the document compiled into the program.
 */
#include "runtime_metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "runtime_metadata_fixture.h"

namespace quvo::webview2 {
namespace {

using nlohmann::ordered_json;

// Two different digests, so that the archive's digest and those of the critical files cannot be
// mistaken for each other.
const std::string digest_a(64, 'a');
const std::string digest_b = std::string(63, 'b') + "0";

using testing::release_url;

// folder has to be declared before archive, because constants in one source file are initialised
// in the order they appear.
const std::string folder = testing::fixture_folder_name();
const std::string archive = folder + ".cab";

// Returns a fresh document on each call, so an edit made for one case cannot leak into the next.
ordered_json valid_document() {
  std::vector<CriticalFile> files;
  for (const char* name : {"msedge.dll", "msedgewebview2.exe", "icudtl.dat"}) {
    files.push_back({name, 10, digest_b});
  }
  return testing::metadata_fixture(files, 307241094, digest_a);
}

// Success is turned into the word "accepted", so tables can hold the expected outcome of good and
// bad documents alike as one string.
std::string error_of(const ordered_json& doc) {
  auto result = validate_runtime_metadata(doc.dump(2));
  return result ? "accepted" : result.error();
}

TEST(RuntimeVersion, ParsesExactlyFourPlainUnsignedParts) {
  struct Case {
    std::string text;
    bool valid;
  };
  // 4294967295 and 4294967296 stand on either side of the largest 32-bit value. The other refused
  // texts cover a leading zero, too few and too many parts, empty parts, signs and surrounding
  // spaces.
  const Case cases[] = {
      {"0.0.0.0", true},   {"151.0.4129.101", true}, {"4294967295.1.2.3", true},
      {"01.0.0.0", false}, {"1.2.3", false},         {"1.2.3.4.5", false},
      {"1..3.4", false},   {"1.2.3.4.", false},      {"4294967296.0.0.0", false},
      {"+1.0.0.0", false}, {"1.+2.3.4", false},      {"", false},
      {" 1.0.0.0", false}, {"1.0.0.0 ", false},      {"-1.0.0.0", false},
  };
  for (const Case& c : cases) {
    auto parsed = parse_runtime_version(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    // error() may be called only when there is no value, so a text that was wrongly accepted is
    // reported by the check above and skipped here.
    if (!c.valid && !parsed) {
      EXPECT_EQ(parsed.error(), "invalid four-part Runtime version: " + c.text);
    }
  }
  // Both pairs would come out the other way round if compared as text, since "99" sorts after
  // "101" and "2" after "10".
  EXPECT_LT(*parse_runtime_version("151.0.4129.99"), *parse_runtime_version("151.0.4129.101"));
  EXPECT_LT(*parse_runtime_version("2.9.9.9"), *parse_runtime_version("10.0.0.0"));
}

TEST(RuntimeValidators, Sha256IsSixtyFourLowerCaseHexCharacters) {
  EXPECT_TRUE(validate_sha256_hex(digest_a));
  EXPECT_TRUE(
      validate_sha256_hex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  // Each entry breaks one rule: an upper-case letter, one character too few, one too many, a
  // letter past f, and no text at all.
  for (const std::string& bad : {"A" + std::string(63, 'a'), std::string(63, 'a'),
                                 std::string(65, 'a'), std::string(63, 'a') + "g", std::string()}) {
    auto result = validate_sha256_hex(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), "invalid SHA-256 value");
  }
}

TEST(RuntimeValidators, PathComponentIsOneNameReadTheWindowsWay) {
  // The string with the NUL needs its length of 3; built from the literal alone it would end as
  // "a", which is a valid name.
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".."), std::string("C:"),
        std::string("c:name"), std::string("a\\b"), std::string("a/b"), std::string("a\0b", 3),
        std::string("name/"), std::string("name\\"), std::string("/name")}) {
    auto result = validate_path_component(bad, "bundle identifier");
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), "invalid bundle identifier");
  }
  // These come close to the refused forms: dots that are not exactly "." or "..", and a colon
  // after a digit instead of a letter.
  for (const char* good : {"com.quvo.admin", "a..b", "...", "1:x", "webview2-runtime"}) {
    EXPECT_TRUE(validate_path_component(good, "x")) << good;
  }
}

TEST(RuntimeValidators, ReleaseUrlMustBeThePinnedAddressExactly) {
  // The version and archive filename are the only fields the URL check reads, so the rest of the
  // record can stay empty.
  FixedRuntimeMetadata fixed;
  fixed.version = "151.0.4129.101";
  fixed.archive_filename = archive;
  const std::string url = release_url(fixed.version, archive);
  EXPECT_TRUE(validate_release_url(url, fixed));

  const std::string host = std::string(runtime_release_host);
  const std::string path = url.substr(8 + host.size());
  const std::string mismatch = "Runtime download URL is not the pinned immutable GitHub Release";
  struct Case {
    std::string url;
    std::string error;
  };
  // Port 443 is the default for https and an empty query or fragment adds nothing to the address,
  // yet each is refused because the text must match exactly. The last two entries have no scheme
  // and so get the other message.
  const Case cases[] = {
      {"https://" + host + ":443" + path, mismatch},
      {url + "?", mismatch},
      {url + "#", mismatch},
      {"https://user@" + host + path, mismatch},
      {"http://" + host + path, mismatch},
      {release_url("151.0.4129.100", archive), mismatch},
      {"not a url", "invalid Runtime download URL"},
      {"", "invalid Runtime download URL"},
  };
  for (const Case& c : cases) {
    auto result = validate_release_url(c.url, fixed);
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error(), c.error) << c.url;
  }
  // The settings decide the host: the same address under another release host is refused.
  EXPECT_FALSE(validate_release_url(url, fixed, {"example.org", runtime_release_account}));
  // Here the address equals the text built from the settings, so plain comparison would accept it;
  // the refusal has to come from the parsed parts.
  EXPECT_FALSE(
      validate_release_url("https://localhost:8443/a/quvo-admin-releases/releases/"
                           "download/webview2-v151.0.4129.101/" +
                               archive,
                           fixed, {"localhost:8443", "a"}))
      << "a port in the host setting is still a port";
}

TEST(RuntimeValidators, CriticalFileList) {
  // The defaults describe a valid entry, so each case below spells out only what it breaks.
  const auto file = [](std::string path, std::uint64_t size = 1, std::string sha = digest_a) {
    return CriticalFile{std::move(path), size, std::move(sha)};
  };
  const std::vector<CriticalFile> required = {file("msedge.dll"), file("msedgewebview2.exe"),
                                              file("icudtl.dat")};
  EXPECT_TRUE(validate_critical_file_list(required));
  // A file beyond the required ones does not invalidate the list.
  auto extra = required;
  extra.push_back(file("extra.bin"));
  EXPECT_TRUE(validate_critical_file_list(extra));

  struct Case {
    std::vector<CriticalFile> files;
    std::string error;
  };
  // Entries are checked before the required names are looked up. That is why the lists with
  // "bin/msedge.dll" or an upper-case digest report that fault, although they also lack required
  // files.
  const Case cases[] = {
      {{file("msedge.dll"), file("msedge.dll"), file("msedgewebview2.exe"), file("icudtl.dat")},
       "invalid or duplicate critical Runtime file"},
      {{file("msedge.dll", 0), file("msedgewebview2.exe"), file("icudtl.dat")},
       "invalid or duplicate critical Runtime file"},
      {{file("MSEDGE.DLL"), file("msedgewebview2.exe"), file("icudtl.dat")},
       "missing critical Runtime file: msedge.dll"},
      {{}, "missing critical Runtime file: msedge.dll"},
      {{file("msedge.dll"), file("msedgewebview2.exe")},
       "missing critical Runtime file: icudtl.dat"},
      {{file("bin/msedge.dll")}, "invalid critical Runtime path"},
      {{file("msedge.dll", 1, std::string(64, 'A'))}, "invalid SHA-256 value"},
  };
  for (const Case& c : cases) {
    auto result = validate_critical_file_list(c.files);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(RuntimeMetadataValidation, AcceptsTheValidDocument) {
  auto metadata = validate_runtime_metadata(valid_document().dump(2));
  // ASSERT stops the test on failure, so the lines below never read a missing value.
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_EQ(metadata->bundle_identifier, "com.quvo.admin");
  EXPECT_EQ(metadata->fixed_runtime.archive_size, 307241094u);
  ASSERT_EQ(metadata->fixed_runtime.critical_files.size(), 3u);
  // The index also shows that the files keep the order they have in the document.
  EXPECT_EQ(metadata->fixed_runtime.critical_files[2].path, "icudtl.dat");
}

// Each check failing alone; applied together, the earliest check's text wins, so the order of the
// checks is tested too.
TEST(RuntimeMetadataValidation, ChecksRunInOrderAndTheFirstFailureWins) {
  using Edit = std::function<void(ordered_json&)>;
  struct Check {
    Edit edit;
    std::string error;
  };
  // The entries must stay in the order in which validate_runtime_metadata runs its checks, because
  // the loop below relies on it. The malformed Evergreen minimum, for example, comes before the
  // version below the minimum: all three versions are parsed before any two are compared.
  const std::vector<Check> checks = {
      {[](ordered_json& d) { d["extra"] = 1; },
       "WebView2 metadata is invalid: RuntimeMetadata: undeclared key \"extra\""},
      {[](ordered_json& d) { d["schemaVersion"] = 2; }, "unsupported WebView2 metadata schema"},
      {[](ordered_json& d) { d["bundleIdentifier"] = "C:"; }, "invalid bundle identifier"},
      {[](ordered_json& d) { d["runtimeRootDirectory"] = ".."; }, "invalid Runtime root"},
      {[](ordered_json& d) { d["minimumEvergreenVersion"] = "111.0.0"; },
       "invalid four-part Runtime version: 111.0.0"},
      {[](ordered_json& d) { d["fixedRuntime"]["version"] = "151.0.4129.99"; },
       "preferred Fixed Runtime is below the minimum"},
      {[](ordered_json& d) { d["fixedRuntime"]["architecture"] = "X64"; },
       "unsupported Fixed Runtime architecture or archive size"},
      {[](ordered_json& d) { d["fixedRuntime"]["folderName"] = "a\\b"; },
       "invalid Runtime archive folder"},
      {[](ordered_json& d) { d["fixedRuntime"]["archiveFilename"] = folder + ".CAB"; },
       "Runtime archive and folder names do not match"},
      {[](ordered_json& d) { d["fixedRuntime"]["sha256"] = std::string(63, 'a'); },
       "invalid SHA-256 value"},
      {[](ordered_json& d) {
         // Appends to the address already in the document, so the case holds whatever release host
         // and account are configured.
         d["fixedRuntime"]["url"] = d["fixedRuntime"]["url"].get<std::string>() + "#";
       },
       "Runtime download URL is not the pinned immutable GitHub Release"},
      {[](ordered_json& d) { d["fixedRuntime"]["sourceUrl"] = "https://msedge.sf.dl/"; },
       "Runtime provenance URLs are invalid"},
      {[](ordered_json& d) { d["fixedRuntime"]["criticalFiles"] = ordered_json::array(); },
       "missing critical Runtime file: msedge.dll"},
  };
  for (std::size_t first = 0; first < checks.size(); ++first) {
    ordered_json alone = valid_document();
    checks[first].edit(alone);
    EXPECT_EQ(error_of(alone), checks[first].error) << "check " << first + 1 << " alone";
    ordered_json together = valid_document();
    // Applies this edit and all later ones. With first at 0 every fault is present and the
    // undeclared key must win; with first at the last index only the empty file list remains. A
    // check moved out of order would let a later text through.
    for (std::size_t k = first; k < checks.size(); ++k) {
      checks[k].edit(together);
    }
    EXPECT_EQ(error_of(together), checks[first].error) << "checks " << first + 1 << " onwards";
  }
}

TEST(RuntimeMetadataValidation, OtherSingleFaults) {
  struct Case {
    std::function<void(ordered_json&)> edit;
    std::string error;
  };
  // The first entry is a good document: a pinned version equal to the minimum is accepted. The
  // filename "a/b.cab" also differs from the folder name, but the name check runs first and gives
  // the text. The erased key shows that a reading error carries the full place of the field.
  const Case cases[] = {
      {[](ordered_json& d) { d["fixedRuntime"]["version"] = d["minimumFixedVersion"]; },
       "accepted"},
      {[](ordered_json& d) { d["minimumFixedVersion"] = "x"; },
       "invalid four-part Runtime version: x"},
      {[](ordered_json& d) { d["fixedRuntime"]["version"] = "151.0.4129"; },
       "invalid four-part Runtime version: 151.0.4129"},
      {[](ordered_json& d) { d["fixedRuntime"]["archiveSize"] = 0; },
       "unsupported Fixed Runtime architecture or archive size"},
      {[](ordered_json& d) { d["fixedRuntime"]["archiveFilename"] = "a/b.cab"; },
       "invalid Runtime archive filename"},
      {[](ordered_json& d) { d["bundleIdentifier"] = "a\\b"; }, "invalid bundle identifier"},
      {[](ordered_json& d) { d["bundleIdentifier"] = ".."; }, "invalid bundle identifier"},
      {[](ordered_json& d) { d["fixedRuntime"]["sourcePage"] = "https://developer.microsoft.co"; },
       "Runtime provenance URLs are invalid"},
      {[](ordered_json& d) { d["fixedRuntime"].erase("sha256"); },
       "WebView2 metadata is invalid: RuntimeMetadata.fixedRuntime.sha256: missing"},
  };
  for (const Case& c : cases) {
    ordered_json doc = valid_document();
    c.edit(doc);
    EXPECT_EQ(error_of(doc), c.error);
  }
  // Written as raw text because a JSON object in memory holds a key only once, so the edits used
  // above could not produce a duplicate.
  EXPECT_THAT(validate_runtime_metadata("{\"schemaVersion\": 1, \"schemaVersion\": 1}").error(),
              ::testing::StartsWith("WebView2 metadata is invalid: duplicate key"));
}

TEST(RuntimeMetadataValidation, ProvenancePrefixesAreSchemeHostAndSlash) {
  for (std::string_view prefix : {developer_site_prefix, download_cdn_prefix}) {
    ASSERT_TRUE(prefix.starts_with("https://")) << prefix;
    const std::string_view host = prefix.substr(8, prefix.size() - 9);
    EXPECT_TRUE(prefix.ends_with("/")) << prefix;
    EXPECT_FALSE(host.empty());
    // With none of these characters in it, the middle part is a bare host, without a user name,
    // port, path or query. A prefix match therefore fixes the whole host.
    EXPECT_EQ(host.find_first_of("/?#@:"), std::string_view::npos) << prefix;
  }
  EXPECT_EQ(developer_site_prefix.size(), 32u);
  EXPECT_EQ(download_cdn_prefix.size(), 47u);
}

// The compiled-in document: written in its fixed form; without the digest settings it is
// rejected for its digest alone, and with digests filled in it passes every check.
TEST(RuntimeMetadataValidation, CompiledInDocument) {
  const std::string document(RUNTIME_METADATA_JSON);
  ASSERT_TRUE(document.ends_with("}\n"));
  // The ordered type keeps the keys as they stand in the text; the plain json type would sort
  // them, and neither the comparison below nor the key lists would hold.
  const auto parsed = ordered_json::parse(document);
  EXPECT_EQ(parsed.dump(2) + "\n", document) << "two-space indentation, one closing line feed";
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) {
    keys.push_back(key);
  }
  EXPECT_THAT(keys, ::testing::ElementsAre("schemaVersion", "bundleIdentifier",
                                           "runtimeRootDirectory", "minimumEvergreenVersion",
                                           "minimumFixedVersion", "fixedRuntime"));
  keys.clear();
  for (const auto& [key, value] : parsed["fixedRuntime"].items()) {
    keys.push_back(key);
  }
  EXPECT_THAT(keys, ::testing::ElementsAre("version", "architecture", "archiveFilename",
                                           "archiveSize", "folderName", "sourcePage", "sourceUrl",
                                           "url", "sha256", "criticalFiles"));

  auto as_built = validate_runtime_metadata(document);
  if (parsed["fixedRuntime"]["sha256"] == "") {
    ASSERT_FALSE(as_built);
    EXPECT_EQ(as_built.error(), "invalid SHA-256 value");
  }
  // Works on a copy and replaces only the digests, so the names, sizes, versions and addresses
  // being validated are still those compiled in.
  ordered_json filled = parsed;
  filled["fixedRuntime"]["sha256"] = digest_a;
  // The reference is needed to change the entries in place; a plain auto would alter copies.
  for (auto& file : filled["fixedRuntime"]["criticalFiles"]) {
    file["sha256"] = digest_b;
  }
  auto metadata = validate_runtime_metadata(filled.dump(2) + "\n");
  ASSERT_TRUE(metadata) << metadata.error();
  // These values are tied to the pinned runtime, so they have to change together with the
  // configuration when another version is pinned.
  EXPECT_EQ(metadata->fixed_runtime.version, "151.0.4129.101");
  EXPECT_EQ(metadata->fixed_runtime.critical_files[0].size, 342089544u);
}

}  // namespace
}  // namespace quvo::webview2
