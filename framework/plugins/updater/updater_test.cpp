/*
 * Runs Updater and replace_executable against a loopback HTTP server, with packages signed by keys
 * generated on the spot. TestKey writes public keys and signatures in minisign's format, and the
 * fixture's serve() publishes a manifest, a redirect and the package bytes. A typical case calls
 * serve(), then config(), then check() and download(), in that order because serve() sets the base
 * URL that config() reads. The running version is fixed at 0.2.4, so the versions in the cases are
 * chosen around it. Refusals are checked by their message and also by what they leave on disk or
 * never request.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testing/loopback_server.h"
#include "updater/semantic_version.h"

namespace quvo::plugins {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::Reply;
using testing::SeenRequest;

std::string b64(std::span<const std::uint8_t> data) {
  // The encoded length counts a terminating NUL: three bytes need 5 characters here, of which 4
  // remain after the pop_back.
  std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}
std::string b64(std::string_view s) {
  return b64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// A minisign key pair made for the test, and a signer in minisign's file format.
struct TestKey {
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  std::array<std::uint8_t, 8> id{};
  TestKey() {
    // Must come before any other libsodium call. It returns 1 when the library is already
    // initialised, so only a negative result is a failure.
    if (sodium_init() < 0)
      std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
    // The key id is random too, so two TestKeys differ in id as well as in key bytes.
    randombytes_buf(id.data(), id.size());
  }
  std::string public_key_setting() const {
    // The key line is "Ed", 8 id bytes and 32 key bytes, 42 in all. It is base64-encoded, placed
    // under its comment line, and the two-line text is then encoded once more as a whole.
    std::vector<std::uint8_t> line{'E', 'd'};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), pk.begin(), pk.end());
    return b64("untrusted comment: minisign public key\n" + b64(line) + "\n");
  }
  // minisign's trusted comment, bound to the version the package is signed for.
  static std::string comment_for(std::string_view version) {
    // Fields are separated by tabs, and the version field is the one the updater compares with the
    // offered version.
    return "timestamp:1\tfile:quvo-admin\tversion:" + std::string(version);
  }
  std::string sign(std::string_view file, std::string_view version, bool prehash = true) const {
    return sign_with_comment(file, comment_for(version), prehash);
  }
  std::string sign_with_comment(std::string_view file, std::string comment,
                                bool prehash = true) const {
    // Declared outside the if because message may point into it until the signature is made.
    std::array<std::uint8_t, 64> digest{};
    std::span<const std::uint8_t> message{reinterpret_cast<const std::uint8_t*>(file.data()),
                                          file.size()};
    if (prehash) {
      // An unkeyed 64-byte BLAKE2b hash, which is what the prehashed form signs in place of the
      // file bytes.
      crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
      message = digest;
    }
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
    // "ED" marks a signature over the hash and "Ed" one over the file itself, so a verifier knows
    // which message to rebuild.
    std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(prehash ? 'D' : 'd')};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    // The second signature covers the first signature's 64 bytes followed by the trusted comment.
    // Editing the comment therefore breaks this one while the package signature still matches.
    std::vector<std::uint8_t> global_message(sig.begin(), sig.end());
    global_message.insert(global_message.end(), comment.begin(), comment.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                         sk.data());
    return b64("untrusted comment: signature from minisign secret key\n" + b64(line) +
               "\ntrusted comment: " + comment + "\n" + b64(global) + "\n");
  }
};

// Gives each test its own folder, server address and HTTP client.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Named after the running test so that tests do not share files; whatever an earlier run left
    // there is removed first.
    folder_ = fs::temp_directory_path() / ("quvo-updater-" + std::string(info->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Serves the manifest and the package; the package path redirects once, as
  // release hosting does.
  std::unique_ptr<LoopbackServer> serve(std::string version, std::string signature,
                                        std::string package) {
    // The strings are captured by value, but base_ is read through this at request time: the
    // server's address is known only after construction, and base_ is set below.
    auto server = std::make_unique<LoopbackServer>(
        [this, version, signature, package](const SeenRequest& req) {
          Reply r;
          if (req.target == "/latest.json") {
            // The values are pasted in without JSON escaping, so versions and signatures must
            // contain no quotes or backslashes; base64 meets that. The Windows entry leads to a
            // path that answers 404, so a download can succeed only through the linux-x86_64
            // entry.
            r.body = R"({"version":")" + version +
                     R"(","notes":"修复若干问题","pub_date":"2026-12-15T20:00:00Z",)" +
                     R"("platforms":{"linux-x86_64":{"url":")" + base_ +
                     R"(/download/quvo-admin","signature":")" + signature +
                     R"("},"windows-x86_64":{"url":")" + base_ + R"(/x.msi","signature":"x"}}})";
          } else if (req.target == "/download/quvo-admin") {
            r.status = 302;
            r.reason = "Found";
            // A relative target, which the client has to resolve against the URL it requested.
            r.headers = {{"Location", "/objects/quvo-admin"}};
          } else if (req.target == "/objects/quvo-admin") {
            r.body = package;
          } else {
            r.status = 404;
            r.reason = "Not Found";
          }
          return r;
        });
    base_ = server->url("");
    return server;
  }

  // Call it after serve(), since it copies the current base_. Serving again changes base_, and
  // configs built earlier keep the old address.
  UpdaterConfig config(const std::string& pubkey) {
    return {{base_ + "/latest.json"}, pubkey, "0.2.4", folder_ / "updates"};
  }

  fs::path folder_;
  // Replaced by the first serve().
  std::string base_ = "http://127.0.0.1:1";
  std::unique_ptr<http::HttpClient> client_ = http::make_http_client({});
};

TEST_F(UpdaterTest, ANewerSignedPackageDownloadsWithProgressAndInstalls) {
  TestKey key;
  const std::string package(300'000, 'q');
  auto server = serve("0.2.5", key.sign(package, "0.2.5"), package);
  Updater updater(*client_, config(key.public_key_setting()));
  http::Cancellation cancellation;
  auto found = updater.check(std::chrono::milliseconds(15'000), cancellation);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.2.5");
  EXPECT_EQ((*found)->notes, "修复若干问题");
  EXPECT_EQ((*found)->date, "2026-12-15T20:00:00Z");

  std::vector<DownloadEvent> events;
  auto downloaded = updater.download(
      **found, [&](const DownloadEvent& e) { events.push_back(e); }, cancellation);
  ASSERT_TRUE(downloaded) << downloaded.error();
  // At least one event of each kind: started, progress and finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::kStarted);
  // The length is that of the package, so the start event describes the final response and not the
  // redirect before it.
  EXPECT_EQ(events.front().content_length, package.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::kFinished);
  std::uint64_t total = 0;
  // The chunk lengths must add up to the whole package, however the transfer was split.
  for (const auto& e : events)
    total += e.kind == DownloadEvent::Kind::kProgress ? e.chunk_length : 0;
  EXPECT_EQ(total, package.size());
  EXPECT_EQ(fs::status(folder_ / "updates").permissions() & fs::perms::all, fs::perms::owner_all)
      << "downloaded packages are the owner's alone";

  const fs::path executable = folder_ / "quvo-admin";
  // The temporary stream is closed at the end of the statement, so the old content is on disk
  // before the replacement.
  std::ofstream(executable) << "old build";
  fs::permissions(executable, fs::perms::owner_all);
  ASSERT_TRUE(replace_executable(*downloaded, executable));
  std::ifstream in(executable, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), package);
  EXPECT_TRUE((fs::status(executable).permissions() & fs::perms::owner_exec) != fs::perms::none);
  // No ".update" file may remain beside the executable after a successful install.
  EXPECT_FALSE(fs::exists(executable.string() + ".update"));
}

TEST_F(UpdaterTest, BadlySignedPackagesAreRefusedAndDeleted) {
  TestKey key, other;
  const std::string package = "#!/bin/sh\necho new build\n";
  std::string flipped = package;
  // Index 3 is the 'b' of "/bin", which becomes 'c'. The length is unchanged, so only the content
  // can give the change away.
  flipped[3] ^= 1;
  struct Case {
    const char* what;
    std::string signature;
    std::string served;
    std::string pubkey;
  };
  // A signature whose trusted comment was edited after signing.
  std::string edited_comment;
  {
    auto raw = key.sign(package, "0.3.0");
    // Decoded text is shorter than its base64 form, so the encoded size is always enough room; len
    // receives the real length.
    std::vector<std::uint8_t> text(raw.size());
    std::size_t len = 0;
    sodium_base642bin(text.data(), text.size(), raw.data(), raw.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    std::string s(text.begin(), text.begin() + static_cast<long>(len));
    // Swaps 15 characters for 15 and leaves the version field alone, so the refusal cannot come
    // from a version mismatch.
    s.replace(s.find("file:quvo-admin"), 15, "file:quvo-admiX");
    edited_comment = b64(s);
  }
  const std::vector<Case> cases = {
      {"flipped byte", key.sign(package, "0.3.0"), flipped, key.public_key_setting()},
      {"flipped byte, legacy", key.sign(package, "0.3.0", false), flipped,
       key.public_key_setting()},
      {"wrong key", other.sign(package, "0.3.0"), package, key.public_key_setting()},
      {"missing signature", "", package, key.public_key_setting()},
      {"garbage signature", "bm90IGEgc2lnbmF0dXJl", package, key.public_key_setting()},
      {"edited trusted comment", edited_comment, package, key.public_key_setting()},
  };
  for (const Case& c : cases) {
    auto server = serve("0.3.0", c.signature, c.served);
    Updater updater(*client_, config(c.pubkey));
    http::Cancellation cancellation;
    auto found = updater.check(std::chrono::milliseconds(15'000), cancellation);
    // check() still offers the update in each of these cases, even with an empty signature: the
    // signature is judged by download().
    ASSERT_TRUE(found && found->has_value()) << c.what;
    // A null callback is allowed: download() then runs without reporting events.
    auto downloaded = updater.download(**found, nullptr, cancellation);
    ASSERT_FALSE(downloaded) << c.what;
    EXPECT_FALSE(downloaded.error().empty());
    // The folder may not exist if the refusal came before anything was fetched; if it does exist,
    // no package may be left in it.
    EXPECT_TRUE(!fs::exists(folder_ / "updates") || fs::is_empty(folder_ / "updates")) << c.what;
  }
  // The same package with its own signature passes, in both signature forms.
  for (const bool prehash : {true, false}) {
    auto server = serve("0.3.0", key.sign(package, "0.3.0", prehash), package);
    Updater updater(*client_, config(key.public_key_setting()));
    http::Cancellation cancellation;
    auto found = updater.check(std::chrono::milliseconds(15'000), cancellation);
    ASSERT_TRUE(found && found->has_value());
    EXPECT_TRUE(updater.download(**found, nullptr, cancellation)) << prehash;
  }
}

TEST_F(UpdaterTest, OlderOrEqualVersionsOfferNoUpdate) {
  TestKey key;
  // Against 0.2.4: an equal version, a lower patch, a pre-release (which ranks below its release),
  // a lower minor whose patch 99 does not count, and build metadata, which semantic versioning
  // ignores when ordering.
  for (const char* version : {"0.2.4", "0.2.3", "0.2.4-rc.9", "0.1.99", "0.2.4+rebuild"}) {
    auto server = serve(version, key.sign("x", version), "x");
    Updater updater(*client_, config(key.public_key_setting()));
    http::Cancellation cancellation;
    auto found = updater.check(std::chrono::milliseconds(15'000), cancellation);
    ASSERT_TRUE(found) << version << ": " << found.error();
    EXPECT_FALSE(found->has_value()) << version;
  }
}

TEST_F(UpdaterTest, RefusesWithoutAKeyOrWithABadManifest) {
  TestKey key;
  auto server = serve("0.9.0", key.sign("x", "0.9.0"), "x");
  http::Cancellation cancellation;
  auto no_key =
      Updater(*client_, config("")).check(std::chrono::milliseconds(15'000), cancellation);
  ASSERT_FALSE(no_key);
  EXPECT_NE(no_key.error().find("no update public key"), std::string::npos);
  // The missing key has to be noticed before the manifest request, not at verification time.
  EXPECT_TRUE(server->requests().empty()) << "nothing is fetched without a key";

  // Points base_ at a second server, so the configs built from here on use the new one. The first
  // stays alive until the test ends.
  auto bad = serve("zero.nine", key.sign("x", "0.9.0"), "x");
  auto unparsable = Updater(*client_, config(key.public_key_setting()))
                        .check(std::chrono::milliseconds(15'000), cancellation);
  ASSERT_FALSE(unparsable);
  EXPECT_NE(unparsable.error().find("semantic version"), std::string::npos);

  UpdaterConfig missing = config(key.public_key_setting());
  // The server answers 404 for this path, and the status has to appear in the error text.
  missing.endpoints = {base_ + "/nothing-here.json"};
  auto not_found =
      Updater(*client_, missing).check(std::chrono::milliseconds(15'000), cancellation);
  ASSERT_FALSE(not_found);
  EXPECT_NE(not_found.error().find("404"), std::string::npos);
}

TEST_F(UpdaterTest, APackageSwappedOnDiskAfterVerificationIsNotInstalled) {
  TestKey key;
  const std::string package = "#!/bin/sh\necho verified build\n";
  auto server = serve("0.2.5", key.sign(package, "0.2.5"), package);
  Updater updater(*client_, config(key.public_key_setting()));
  http::Cancellation cancellation;
  auto found = updater.check(std::chrono::milliseconds(15'000), cancellation);
  ASSERT_TRUE(found && found->has_value());
  auto downloaded = updater.download(**found, nullptr, cancellation);
  ASSERT_TRUE(downloaded) << downloaded.error();

  std::string swapped = package;
  // Index 10 is the 'e' of "echo", just after the newline. With the size unchanged, a length
  // comparison would miss the swap and only the digest shows it.
  swapped[10] = 'X';  // same size, other bytes
  // Opened and closed within the statement, so the swapped bytes are written out before the
  // install reads them.
  std::ofstream(downloaded->path, std::ios::binary | std::ios::trunc) << swapped;
  const fs::path executable = folder_ / "quvo-admin";
  std::ofstream(executable) << "old build";
  auto installed = replace_executable(*downloaded, executable);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("changed on disk"), std::string::npos) << installed.error();
  std::ifstream in(executable, std::ios::binary);
  // A refused install must leave the old executable as it was, with no partial copy beside it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old build");
  EXPECT_FALSE(fs::exists(executable.string() + ".update"));
}

TEST_F(UpdaterTest, TheSignatureNotTheManifestNamesTheVersion) {
  TestKey key;
  const std::string package = "#!/bin/sh\necho some build\n";
  struct Case {
    const char* what;
    std::string offered;  // the manifest's version
    std::string signature;
    const char* refusal;
  };
  // The first two cases offer a version above 0.2.4 and fail on what the signature says. In the
  // third, signature and offer agree on 0.2.3, so only the comparison with the running version can
  // refuse it.
  const std::vector<Case> cases = {
      {"an older package offered as newer", "0.2.5", key.sign(package, "0.2.3"),
       "signed for version 0.2.3, not 0.2.5"},
      {"no version in the trusted comment", "0.2.5",
       key.sign_with_comment(package, "timestamp:1\tfile:quvo-admin"), "names no version"},
      {"a downgrade, signed as such", "0.2.3", key.sign(package, "0.2.3"), "is not newer"},
  };
  for (const Case& c : cases) {
    auto server = serve(c.offered, c.signature, package);
    Updater updater(*client_, config(key.public_key_setting()));
    http::Cancellation cancellation;
    // Built by hand rather than by check(), which would offer nothing for 0.2.3 and so never reach
    // the rule in download().
    const AvailableUpdate update{c.offered, std::nullopt, std::nullopt,
                                 UpdatePackage{base_ + "/download/quvo-admin", c.signature}};
    auto downloaded = updater.download(update, nullptr, cancellation);
    ASSERT_FALSE(downloaded) << c.what;
    EXPECT_NE(downloaded.error().find(c.refusal), std::string::npos) << downloaded.error();
    // As check() is not called either, the server must not have seen a single request, not even
    // for the manifest.
    EXPECT_TRUE(server->requests().empty()) << c.what << ": refused before any download";
  }
}

TEST_F(UpdaterTest, AnOversizedLegacySignedPackageIsRefusedUnheld) {
  TestKey key;
  const std::string package(300'000, 'q');
  // The same package and limit are used for both forms, so the signature form alone decides the
  // outcome.
  for (const bool prehash : {false, true}) {
    auto server = serve("0.2.5", key.sign(package, "0.2.5", prehash), package);
    UpdaterConfig settings = config(key.public_key_setting());
    // 65536 bytes, below the 300000 byte package. Under the 8 MiB default the legacy form would
    // fit and nothing would be refused.
    settings.max_legacy_signed_bytes = 64 << 10;
    Updater updater(*client_, settings);
    http::Cancellation cancellation;
    auto found = updater.check(std::chrono::milliseconds(15'000), cancellation);
    ASSERT_TRUE(found && found->has_value());
    std::size_t progress = 0;
    auto downloaded = updater.download(
        **found,
        [&](const DownloadEvent& e) { progress += e.kind == DownloadEvent::Kind::kProgress; },
        cancellation);
    if (prehash) {
      EXPECT_TRUE(downloaded) << "the prehashed form has no size limit";
      continue;
    }
    ASSERT_FALSE(downloaded);
    EXPECT_NE(downloaded.error().find("legacy signature"), std::string::npos) << downloaded.error();
    EXPECT_EQ(progress, 0u) << "refused at the response head, before any byte is held";
    // is_empty throws for a missing path, so this also requires that the download folder was
    // created before the refusal.
    EXPECT_TRUE(fs::is_empty(folder_ / "updates"));
  }
}

}  // namespace
}  // namespace quvo::plugins
