// The material library over HTTP against the real server: folders, uploads through the object
// store, validation, publishing and the asset list's filters.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "catalogue/materials.h"
#include "catalogue/materials_rules.h"
#include "catalogue/materials_samples.h"
#include "crypto.h"
#include "file_store.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

using catalogue::materials::sample_png;
using nlohmann::json;

// One server process and one admin token serve the whole suite, so whatever a test uploads or
// creates is still there for the tests after it. Assertions on shared lists therefore compare
// sizes instead of expecting exact counts, and the folder tests use names of their own.
class MaterialsApiTest : public ::testing::Test {
 protected:
  // Runs once before the first test. If the server doesn't start, server_ stays null and the early
  // return skips the login; SetUp then turns that into a failure for the test about to run.
  static void SetUpTestSuite() {
    // release() hands ownership to the raw static pointer, so TearDownTestSuite has to delete it.
    // Deleting null after a failed start does nothing.
    server_ = ServerProcess::start().release();
    if (server_ == nullptr)
      return;
    EncryptingClient client(server_->port());
    admin_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    // Uploads and public addresses are requested from the object store's own port, separate from
    // the API port, so a zero port would make these tests pointless.
    ASSERT_NE(server_->store_port(), 0);
  }

  // Sends a request to the API as the admin. A null body, the default, goes out as an empty string
  // and not as the JSON text null.
  static TestResponse call(const std::string& method, const std::string& target,
                           const json& body = nullptr) {
    Headers headers = bearer(admin_);
    // A fresh key per write makes two identical calls count as two separate requests, which
    // matters when a test repeats a PATCH or POST on purpose and expects a new answer.
    if (method != "GET")
      headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    return http_request(server_->port(), method, target, headers,
                        body.is_null() ? "" : body.dump());
  }
  static json data(const TestResponse& reply) { return reply.json()["data"]; }

  // Builds the multipart body by hand so tests can send altered fields. Field values must be JSON
  // strings, because get<std::string>() throws on a number; that is why a changed contentLength
  // goes through std::to_string. The file bytes are copied in raw, so the boundary must not occur
  // inside them.
  static std::string form(const json& fields, const std::string& file, const char* boundary,
                          const std::string& file_type = "application/octet-stream") {
    std::string body;
    for (const auto& [name, value] : fields.items()) {
      body += std::string("--") + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
              "\"\r\n\r\n" + value.get<std::string>() + "\r\n";
    }
    // The file part follows the policy fields. A delimiter is two dashes plus the boundary, and
    // the last one ends with two more dashes to close the form.
    body += std::string("--") + boundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.bin\"\r\n"
            "Content-Type: " +
            file_type + "\r\n\r\n" + file + "\r\n--" + boundary + "--\r\n";
    return body;
  }
  static TestResponse post_to_store(const json& fields, const std::string& file) {
    const char* boundary = "----quvoMaterialBoundary7";
    return http_request(server_->store_port(), "POST", "/uploads",
                        {{"Content-Type", std::string("multipart/form-data; boundary=") + boundary},
                         {"Origin", "quvo://localhost"}},
                        form(fields, file, boundary));
  }
  // Asks the API for an upload slot and returns it with its uploadId and the signed fields for the
  // store. EXPECT is used here and in the other helpers because ASSERT can't be used in a function
  // that returns a value.
  static json create_upload(const std::string& name, const std::string& mime, size_t size,
                            const json& extra = json::object()) {
    json body = {{"originalFilename", name},
                 {"declaredMimeType", mime},
                 {"sizeBytes", std::to_string(size)},
                 {"title", "测试素材 " + name},
                 {"folderId", nullptr},
                 {"tags", json::array({"测试"})}};
    // Keys in extra replace the defaults, so a test names just the fields it cares about, such as
    // its own tags.
    body.update(extra);
    auto reply = call("POST", "/esports/v1/material-assets/uploads", body);
    EXPECT_EQ(reply.status, 201) << reply.body;
    return data(reply);
  }
  // Posts, completes and polls until the upload leaves validation.
  static json upload(const std::string& name, const std::string& mime, const std::string& bytes,
                     const json& extra = json::object()) {
    // The declared size is taken from the bytes themselves, so the store's size check passes and
    // the result depends on validation alone.
    json slot = create_upload(name, mime, bytes.size(), extra);
    auto stored = post_to_store(slot["fields"], bytes);
    EXPECT_EQ(stored.status, 204) << stored.body;
    std::string id = slot["uploadId"];
    auto done = call("POST", "/esports/v1/material-assets/uploads/" + id + "/complete");
    EXPECT_EQ(done.status, 200) << done.body;
    // Validation runs after complete has answered, so the status is polled: 200 rounds with 50 ms
    // between them give it about 10 seconds. Both COMPLETED and FAILED end the wait, and the
    // caller checks which one came.
    for (int i = 0; i < 200; ++i) {
      json status = data(call("GET", "/esports/v1/material-assets/uploads/" + id));
      if (status["status"] != "VALIDATING")
        return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "validation never finished";
    return nullptr;
  }
  // A null parent makes a top-level folder; otherwise parent is the documentId of an existing one.
  static json folder(const std::string& name, const json& parent) {
    auto reply = call("POST", "/esports/v1/material-folders",
                      {{"name", name}, {"parentId", parent}, {"sortOrder", 0}});
    EXPECT_EQ(reply.status, 201) << reply.body;
    return data(reply);
  }

  static inline ServerProcess* server_ = nullptr;
  static inline std::string admin_;
};

TEST_F(MaterialsApiTest, AnUploadIsValidatedPublishedAndServedByItsTrueType) {
  std::string png = sample_png(40, 30, 0x112233, 0xAABBCC);
  // The second tag differs from the first by a leading space. Trimming makes them equal and the
  // duplicate is dropped, so three tags sent become the two expected below.
  json status = upload("hero.png", "image/png", png, {{"tags", {"英雄", " 英雄", "轮播图"}}});
  ASSERT_EQ(status["status"], "COMPLETED") << status.dump();
  json asset = status["materialAsset"];
  EXPECT_EQ(asset["kind"], "IMAGE");
  EXPECT_EQ(asset["width"], 40);
  EXPECT_EQ(asset["height"], 30);
  EXPECT_EQ(asset["sha256"], crypto::hex(crypto::sha256(png)));
  EXPECT_EQ(asset["tags"].size(), 2u);
  EXPECT_EQ(asset["isPublic"], false);
  EXPECT_TRUE(asset["publicUrl"].is_null());
  std::string id = asset["documentId"];

  auto link = call("GET", "/esports/v1/material-assets/" + id + "/access-url?variant=original");
  ASSERT_EQ(link.status, 200) << link.body;
  EXPECT_EQ(data(link)["expiresInSeconds"], 300);
  std::string url = data(link)["url"];
  // Cuts the scheme and host off the link and keeps the path with its query, so the request goes
  // to this server's port whatever host the link names. No bearer header is sent: the link has to
  // work by itself.
  auto content = http_request(server_->port(), "GET", url.substr(url.find("/esports")));
  EXPECT_EQ(content.status, 200);
  EXPECT_EQ(content.body, png);
  EXPECT_EQ(content.header("content-type"), "image/png");
  EXPECT_EQ(content.header("x-content-type-options"), "nosniff");

  // Public: a stable address that needs no sign-in, and stops answering once private again.
  auto published = call("PATCH", "/esports/v1/material-assets/" + id,
                        {{"isPublic", true}, {"expectedVersion", asset["version"]}});
  ASSERT_EQ(published.status, 200) << published.body;
  std::string address = data(published)["publicUrl"];
  // The path is kept because it is requested again after hiding, archiving and restoring, to show
  // that the same address goes dead and comes back.
  std::string path = address.substr(address.find("/materials/"));
  auto open = http_request(server_->store_port(), "GET", path);
  EXPECT_EQ(open.status, 200);
  EXPECT_EQ(open.body, png);
  EXPECT_EQ(open.header("content-type"), "image/png");
  auto hidden = call("PATCH", "/esports/v1/material-assets/" + id,
                     {{"isPublic", false}, {"expectedVersion", data(published)["version"]}});
  ASSERT_EQ(hidden.status, 200) << hidden.body;
  EXPECT_TRUE(data(hidden)["publicUrl"].is_null());
  EXPECT_EQ(http_request(server_->store_port(), "GET", path).status, 404);
  auto again = call("PATCH", "/esports/v1/material-assets/" + id,
                    {{"isPublic", true}, {"expectedVersion", data(hidden)["version"]}});
  // Publishing a second time has to bring back the first address, so links already handed out work
  // again.
  EXPECT_EQ(data(again)["publicUrl"], address);

  // Archived: no link, no public address; restored: both again. A stale version is refused.
  auto stale = call("POST", "/esports/v1/material-assets/" + id + "/archive",
                    {{"expectedVersion", asset["version"]}});
  EXPECT_EQ(stale.status, 409);
  auto archived = call("POST", "/esports/v1/material-assets/" + id + "/archive",
                       {{"expectedVersion", data(again)["version"]}});
  ASSERT_EQ(archived.status, 200) << archived.body;
  EXPECT_EQ(data(archived)["status"], "ARCHIVED");
  EXPECT_EQ(call("GET", "/esports/v1/material-assets/" + id + "/access-url").status, 409);
  // The asset was public when it was archived, so this 404 comes from archiving and not from
  // isPublic. After the restore the address answers without another publish.
  EXPECT_EQ(http_request(server_->store_port(), "GET", path).status, 404);
  auto restored = call("POST", "/esports/v1/material-assets/" + id + "/restore",
                       {{"expectedVersion", data(archived)["version"]}});
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(data(restored)["status"], "ACTIVE");
  EXPECT_EQ(http_request(server_->store_port(), "GET", path).status, 200);
}

TEST_F(MaterialsApiTest, ValidationRejectsAFileWhoseBytesAreNotItsDeclaredType) {
  // Name and declared type agree, so the slot is granted and the bytes are stored. The PNG
  // signature then fails the JPEG check in validation, so the failure shows in the polled status
  // and not in an HTTP error.
  json status = upload("photo.jpg", "image/jpeg", sample_png(8, 8, 0, 0xFFFFFF));
  EXPECT_EQ(status["status"], "FAILED");
  EXPECT_EQ(status["failure"]["code"], "MATERIAL_FILE_TYPE_MISMATCH");
  EXPECT_TRUE(status["materialAsset"].is_null());
}

TEST_F(MaterialsApiTest, CreateChecksTypeExtensionSizeAndFolderBeforeHandingOutASlot) {
  struct Case {
    const char* name;
    json body;
    int status;
    const char* code;
  };
  // A case holds just the fields it spoils. They are laid over a valid PNG request, so the
  // expected code can be traced to that one change. The eleven tags are distinct, since duplicates
  // would be dropped before the limit of ten is applied.
  const Case cases[] = {
      {"a docx",
       {{"originalFilename", "a.docx"}, {"declaredMimeType", "application/msword"}},
       422,
       "MATERIAL_MIME_NOT_ALLOWED"},
      {"a png named .jpg",
       {{"originalFilename", "a.jpg"}, {"declaredMimeType", "image/png"}},
       422,
       "MATERIAL_EXTENSION_MISMATCH"},
      {"an image over 10 MiB",
       {{"sizeBytes", std::to_string(10 * 1024 * 1024 + 1)}},
       413,
       "MATERIAL_FILE_TOO_LARGE"},
      {"a size in exponent form", {{"sizeBytes", "1e3"}}, 400, "VALIDATION_ERROR"},
      {"an unknown folder", {{"folderId", "no-such-folder"}}, 400, "VALIDATION_ERROR"},
      {"eleven tags",
       {{"tags", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}}},
       400,
       "VALIDATION_ERROR"},
  };
  for (const auto& c : cases) {
    json body = {{"originalFilename", "a.png"}, {"declaredMimeType", "image/png"},
                 {"sizeBytes", "100"},          {"title", "t"},
                 {"folderId", nullptr},         {"tags", json::array()}};
    body.update(c.body);
    auto reply = call("POST", "/esports/v1/material-assets/uploads", body);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.json()["error"]["code"], c.code) << c.name;
  }
}

TEST_F(MaterialsApiTest, StoreRefusesForgedExpiredReusedAndMissizedPostsWithCorsOnEveryAnswer) {
  std::string png = sample_png(10, 10, 0, 0xFF);
  json slot = create_upload("a.png", "image/png", png.size());
  json fields = slot["fields"];
  // Opens the running server's own data directory, so that the test can sign a policy with the
  // store's mac.
  auto store = FileStore::open(server_->data_dir());
  ASSERT_TRUE(store.has_value());
  auto sign = [&](std::string_view text) {
    return store->mac(catalogue::materials::kPolicyDomain, text);
  };
  // The expiry is 1000 seconds after the Unix epoch, long past, while the signature is properly
  // made. The date is thus the one reason left to refuse it.
  catalogue::materials::UploadPolicy expired{fields["uploadId"], static_cast<int64_t>(png.size()),
                                             "image/png", 1000};
  json expired_fields = catalogue::materials::policy_fields(expired, sign);
  json forged = fields;
  // The size is raised by five but the old signature is kept. The file sent with it is also five
  // bytes longer, so size and content agree and the refusal has to come from the signature.
  forged["contentLength"] = std::to_string(png.size() + 5);
  struct Case {
    const char* name;
    json fields;
    std::string file;
    int status;
  };
  // Order matters. The refused posts come first and use the same slot, which shows that they don't
  // use it up; the 409 at the end needs the successful post just before it.
  const std::vector<Case> cases = {
      {"a forged size", forged, png + "12345", 403},
      {"an expired policy", expired_fields, png, 403},
      {"a larger file", fields, png + "x", 413},
      {"a smaller file", fields, png.substr(1), 400},
      {"the signed file", fields, png, 204},
      {"the same slot again", fields, png, 409},
  };
  for (const auto& c : cases) {
    auto reply = post_to_store(c.fields, c.file);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    // Checked on refusals too, because a browser hides a response without this header from the
    // page, which then couldn't tell why an upload failed.
    EXPECT_EQ(reply.header("access-control-allow-origin"), "quvo://localhost") << c.name;
  }
  auto preflight =
      http_request(server_->store_port(), "OPTIONS", "/uploads",
                   {{"Origin", "quvo://localhost"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("access-control-allow-origin"), "quvo://localhost");
}

TEST_F(MaterialsApiTest, CompleteBeforeTheFileArrivesIsAConflict) {
  // The slot exists but nothing is ever posted to the store, so complete has no file to validate.
  json slot = create_upload("b.png", "image/png", 10);
  std::string id = slot["uploadId"];
  auto early = call("POST", "/esports/v1/material-assets/uploads/" + id + "/complete");
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.json()["error"]["code"], "MATERIAL_UPLOAD_NOT_RECEIVED");
}

TEST_F(MaterialsApiTest, FoldersRefuseCyclesTwinNamesAndDeletingWhatIsInside) {
  json top = folder("循环顶层", nullptr);
  json middle = folder("循环中层", top["documentId"]);
  json bottom = folder("循环底层", middle["documentId"]);
  EXPECT_EQ(bottom["path"], "循环顶层 / 循环中层 / 循环底层");
  // Tries to move the top folder under its grandchild, its child and itself. The same version can
  // be sent three times because a refused move changes nothing, and checking the error code rules
  // out a 409 for a stale version.
  for (const json& target : {bottom, middle, top}) {
    auto moved =
        call("PATCH", "/esports/v1/material-folders/" + top["documentId"].get<std::string>(),
             {{"name", "循环顶层"},
              {"parentId", target["documentId"]},
              {"sortOrder", 0},
              {"expectedVersion", top["version"]}});
    EXPECT_EQ(moved.status, 409) << target["name"];
    EXPECT_EQ(moved.json()["error"]["code"], "MATERIAL_FOLDER_CYCLE");
  }
  // The name is taken under the same parent, which makes it a conflict even though sortOrder
  // differs.
  auto twin = call("POST", "/esports/v1/material-folders",
                   {{"name", "循环中层"}, {"parentId", top["documentId"]}, {"sortOrder", 1}});
  EXPECT_EQ(twin.status, 409);
  auto weight = call("POST", "/esports/v1/material-folders",
                     {{"name", "权重"}, {"parentId", nullptr}, {"sortOrder", "1e2"}});
  EXPECT_EQ(weight.status, 400);
  std::string middle_id = middle["documentId"];
  // The middle folder still contains the bottom one here. Once that is deleted, the same request
  // succeeds, so folders go from the inside out.
  auto busy = call("DELETE", "/esports/v1/material-folders/" + middle_id);
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.json()["error"]["code"], "MATERIAL_FOLDER_NOT_EMPTY");
  EXPECT_EQ(
      call("DELETE", "/esports/v1/material-folders/" + bottom["documentId"].get<std::string>())
          .status,
      200);
  EXPECT_EQ(call("DELETE", "/esports/v1/material-folders/" + middle_id).status, 200);
}

TEST_F(MaterialsApiTest, RootListsOnlyUncategorisedAssetsAndKindsAreInTheDictionary) {
  auto root = call("GET", "/esports/v1/material-assets?folderId=ROOT&pageSize=100");
  auto all = call("GET", "/esports/v1/material-assets?pageSize=100");
  ASSERT_EQ(root.status, 200) << root.body;
  ASSERT_GT(data(root).size(), 0u);
  // Uploads made by this suite have no folder, so the strict comparison relies on the server's
  // starting data having at least one asset inside a folder.
  EXPECT_LT(data(root).size(), data(all).size());
  for (const auto& asset : data(root))
    EXPECT_TRUE(asset["folder"].is_null()) << asset["title"];

  auto kinds = call("GET", "/esports/v1/dictionaries/MATERIAL_KIND");
  ASSERT_EQ(kinds.status, 200) << kinds.body;
  for (const char* kind : {"IMAGE", "VIDEO", "AUDIO", "PDF", "TEXT"})
    EXPECT_NE(kinds.body.find(std::string("\"") + kind + "\""), std::string::npos) << kind;
}

}  // namespace
}  // namespace quvo::server::testing
