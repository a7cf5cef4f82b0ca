// Business files over HTTP: signed access links, ranges and the download headers.
#include <gtest/gtest.h>

#include "crypto.h"
#include "file_store.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

// A rule with one entry: image/png up to 1 MiB (1 << 20 = 1048576 bytes).
constexpr UploadType kAny[] = {{"image/png", 1 << 20}};

// The steps build on each other: the file stored first gives the document id for the link, range
// and permission checks, and the first login's token also signs the uploads in.
TEST(FileApiTest, SignedLinksServeRangesAndRefuseTamperedOnes) {
  auto server = ServerProcess::start();
  ASSERT_NE(server, nullptr);
  StoredFile file;
  {
    // Stored the way an upload stores it, in the server's own data folder.
    auto db = Database::open(server->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    auto store = FileStore::open(server->data_dir());
    ASSERT_TRUE(store);
    // put() compares the declared type with the rule and does not look at the content, so ten
    // digits pass as image/png. The name brings a parent folder, quotes and a line break for
    // safe_file_name() to deal with.
    auto put = store->put(**db, "0123456789", "../证据 \"1\"\r\n.png", "image/png",
                          "ORDER_PROGRESS", 1, kAny);
    ASSERT_TRUE(put);
    // Copied out because the document id is needed after the block has ended this test's own
    // database handle.
    file = *put;
  }
  EncryptingClient client(server->port());
  std::string token = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  auto link = http_request(server->port(), "GET",
                           "/esports/v1/files/" + file.document_id + "/access-url", bearer(token));
  ASSERT_EQ(link.status, 200) << link.body;
  std::string url = link.json()["data"]["url"];
  EXPECT_EQ(link.json()["data"]["expiresInSeconds"], 300);
  // The link comes back on the origin the client asked for.
  std::string origin = "http://127.0.0.1/";
  ASSERT_TRUE(url.starts_with(origin)) << url;
  // Keeps the origin's closing slash, so the target starts with "/esports".
  std::string target = url.substr(origin.size() - 1);

  // No bearer token goes with this request: the signature in the query is what lets it in.
  auto whole = http_request(server->port(), "GET", target);
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.header("content-type"), "image/png");
  // The stored name is 证据 "1".png, without folder and line break. The fallback has one underscore
  // for each Chinese character and each quote, while the encoded name spells out all their UTF-8
  // bytes.
  EXPECT_EQ(whole.header("content-disposition"),
            "inline; filename=\"__ _1_.png\"; filename*=UTF-8''%E8%AF%81%E6%8D%AE%20%221%22.png");

  // Both ends are inclusive, so 2-4 is three of the ten bytes.
  auto part = http_request(server->port(), "GET", target, {{"Range", "bytes=2-4"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "234");
  EXPECT_EQ(part.header("content-range"), "bytes 2-4/10");
  // A suffix range counts from the end: the last two bytes are 8 and 9.
  auto tail = http_request(server->port(), "GET", target, {{"Range", "bytes=-2"}});
  EXPECT_EQ(tail.body, "89");
  // The last index is 9, so a range from 10 starts just past the end and has nothing to serve.
  auto beyond = http_request(server->port(), "GET", target, {{"Range", "bytes=10-"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("content-range"), "bytes */10");
  EXPECT_EQ(beyond.json()["error"]["code"], "RANGE_NOT_SATISFIABLE");

  std::string edited = target;
  // Swaps the last signature digit for one that is sure to differ, whatever it was.
  edited.back() = edited.back() == '0' ? '1' : '0';
  std::string stretched = target;
  // Raises the first digit of the expiry, which moves it later without a matching signature.
  stretched.replace(stretched.find("expires=") + 8, 1, "9");
  // The last entry is both expired and wrongly signed. It must answer FILE_LINK_INVALID because
  // check_link() tests the signature before the time.
  for (const std::string& bad : {edited, stretched, target.substr(0, target.find('?')),
                                 "/esports/v1/files/" + file.document_id +
                                     "/content?expires=1&"
                                     "signature=00"}) {
    SCOPED_TRACE(bad);
    auto refused = http_request(server->port(), "GET", bad);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["error"]["code"], "FILE_LINK_INVALID");
  }
  // The operation table's permission is enforced before the handler looks for the file.
  std::string approver = login(client, "approver@quvo.local",
                               demo_account_password(server->data_dir(), "approver@quvo.local"))
                             .json()["data"]["token"];
  // The document exists, so the refusal here is about the account and not about a missing file.
  auto refused =
      http_request(server->port(), "GET", "/esports/v1/files/" + file.document_id + "/access-url",
                   bearer(approver));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json()["error"]["code"], "FORBIDDEN");
  EXPECT_EQ(refused.json()["error"]["details"]["requiredPermissions"],
            nlohmann::json::array({"order.read"}));
  // An upload through the operation: a hostile name is stored safely, a foreign type refused
  // (the content decides the type, not the declared one).
  const std::string png = "\x89PNG\r\n\x1A\nDATA";
  // Sends a two-part form, the purpose and then the file, with a new Idempotency-Key so that each
  // call counts as a request of its own.
  auto upload = [&](const std::string& purpose, const std::string& type,
                    const std::string& content) {
    // The file name decodes to ../evil" followed by CR, LF and .png, which safe_file_name()
    // reduces to evil".png.
    std::string body = "--B0undary\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\n" +
                       purpose +
                       "\r\n--B0undary\r\nContent-Disposition: form-data; name=\"file\"; "
                       "filename*=UTF-8''..%2Fevil%22%0D%0A.png\r\nContent-Type: " +
                       type + "\r\n\r\n" + content + "\r\n--B0undary--\r\n";
    Headers headers = bearer(token);
    headers.emplace_back("Content-Type", "multipart/form-data; boundary=B0undary");
    headers.emplace_back("Idempotency-Key", quvo::server::crypto::uuid_v4());
    return http_request(server->port(), "POST", "/esports/v1/files/media", headers, body);
  };
  auto uploaded = upload("ORDER_PROGRESS", "image/png", png);
  ASSERT_EQ(uploaded.status, 201) << uploaded.body;
  auto record = uploaded.json()["data"];
  EXPECT_EQ(record["mediaType"], "IMAGE");
  // Eight signature bytes plus the four of DATA; the size travels as a string.
  EXPECT_EQ(record["sizeBytes"], "12");
  EXPECT_EQ(record["originalFilename"], "evil\".png");
  EXPECT_EQ(upload("ORDER_PROGRESS", "image/png", "<html></html>").json()["error"]["code"],
            "FILE_TYPE_NOT_ALLOWED");
  EXPECT_EQ(upload("AVATAR", "image/png", png).json()["error"]["code"], "VALIDATION_ERROR");
  // A well-formed id that no row has, so the lookup gets past the format check and fails in the
  // table.
  auto unknown = http_request(server->port(), "GET",
                              "/esports/v1/files/00000000-0000-4000-8000-000000000000/access-url",
                              bearer(token));
  EXPECT_EQ(unknown.status, 404);
}

}  // namespace
}  // namespace quvo::server::testing
