// The centre over HTTP against the real server and its demo world: the operation table's
// rights, a send under an idempotency key, a native-style multipart upload and its signed link
// with Range, and the test control playing the other side.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "communication/conversation_rules.h"
#include "crypto.h"
#include "file_store.h"
#include "png_writer.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

// Prefix for the API calls, both those through the encrypting client and the plain multipart
// upload. The signed download links do not use it: their path is cut out of the URL the server
// returns.
constexpr const char* kBase = "/admin/communication-center/v1";

// Each test gets its own server process and data folder, so a changed mode or a claimed
// conversation cannot leak into the next test. Requests go through call() as one of three
// signed-in accounts, while control() reaches the same server by a local socket to act as the
// counterpart or to switch the mode. Uploads and signed downloads skip both and use http_request
// on the server's port.
class CommunicationApiTest : public ::testing::Test {
 protected:
  // The order matters: the client needs the port of a running server, and the passwords of the
  // agent and the reader are looked up from that server's data folder. The ASSERTs end the set-up
  // at once, because the sign-ins would otherwise use a null server or a client that is not ready.
  void SetUp() override {
    ServerOptions options;
    options.extra_args = {"--test-control", "--verify-audit"};
    server_ = ServerProcess::start(options);
    ASSERT_NE(server_, nullptr);
    client_ = std::make_unique<EncryptingClient>(server_->port());
    ASSERT_TRUE(client_->ready());
    admin_ = sign_in("admin@quvo.local", "Demo-Passw0rd");
    agent_ = sign_in("service@quvo.local",
                     demo_account_password(server_->data_dir(), "service@quvo.local"));
    reader_ = sign_in("dispatcher@quvo.local",
                      demo_account_password(server_->data_dir(), "dispatcher@quvo.local"));
  }

  // Checks with EXPECT because gtest's ASSERT macros return without a value and so cannot be used
  // in a function that returns a string.
  std::string sign_in(const std::string& email, const std::string& password) {
    auto reply = login(*client_, email, password);
    EXPECT_EQ(reply.status, 200) << email << " " << reply.body;
    return reply.json()["data"]["token"].get<std::string>();
  }

  // Anything but a GET carries an idempotency key and a body. Without a key argument a fresh UUID
  // is made, so two such calls count as separate operations; a test of replays must pass the same
  // key twice. A call that gives no body, such as the DELETE below, sends the JSON text null.
  OpenedReply call(const std::string& token, const std::string& method, const std::string& path,
                   const std::string& operation_id, const nlohmann::json& body = nullptr,
                   const std::string& key = "") {
    EncryptedCall call{method, kBase + path, operation_id, bearer(token), std::nullopt};
    if (method != "GET") {
      call.headers.emplace_back("Idempotency-Key", key.empty() ? crypto::uuid_v4() : key);
      call.body = body.dump();
    }
    return client_->send(call);
  }

  // One line to the test control, its JSON answer back.
  nlohmann::json control(const nlohmann::json& command) {
    std::string path = server_->data_dir() + "/test-control.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The extra byte copies the terminating zero of the path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string line = command.dump() + "\n";
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string reply;
    char chunk[4096];
    ssize_t n;
    // The reply ends at the first newline, but a read may return only part of it, so chunks are
    // gathered until a newline arrives. End of stream or a read error also ends the loop.
    while (reply.find('\n') == std::string::npos && (n = ::read(fd, chunk, sizeof chunk)) > 0)
      reply.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    // With exceptions turned off, a reply that is not JSON comes back as a discarded value instead
    // of throwing here.
    return nlohmann::json::parse(reply, nullptr, false);
  }

  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<EncryptingClient> client_;
  std::string admin_, agent_, reader_;
};

// Follows one support conversation through its sequence numbers: the opening text is 1, the
// agent's message 2 and the counterpart's answer 3. The later checks depend on these numbers, so a
// message added in between shifts the ones after it.
TEST_F(CommunicationApiTest, CounterpartTalksAndTheAgentAnswersWithAnImage) {
  auto opened =
      control({{"command", "support-open"}, {"businessNo", "V100001"}, {"text", "在吗？"}});
  ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
  std::string id = opened["result"]["conversationId"];
  auto detail = call(agent_, "GET", "/conversations/" + id, "communication_admin_get_conversation");
  ASSERT_EQ(detail.status, 200) << detail.body;
  EXPECT_EQ(detail.json()["data"]["type"], "SUPPORT");
  EXPECT_TRUE(detail.json()["data"]["assigneeAdminId"].is_null());
  // Read once before both claims; the refused one and the accepted one send the same expected
  // version.
  int64_t version = detail.json()["data"]["version"];

  // The operation table's rights come first: a reader may not claim.
  EXPECT_EQ(call(reader_, "POST", "/conversations/" + id + "/claim",
                 "communication_admin_post_claim", {{"expectedVersion", version}})
                .status,
            403);
  auto claimed = call(agent_, "POST", "/conversations/" + id + "/claim",
                      "communication_admin_post_claim", {{"expectedVersion", version}});
  ASSERT_EQ(claimed.status, 200) << claimed.body;

  // A multipart upload as the shell sends it: one part named "file".
  std::string png = encode_rgb_png(3, 3, std::string(27, '\x55'));
  Headers headers = bearer(agent_);
  headers.emplace_back("Content-Type", "multipart/form-data; boundary=X");
  // The blank line ends the part's headers, and the line break before the closing boundary belongs
  // to the boundary, not to the file. The stored file therefore has exactly png.size() bytes,
  // which the Content-Range check further down relies on.
  auto uploaded =
      http_request(server_->port(), "POST", std::string(kBase) + "/attachments", headers,
                   "--X\r\nContent-Disposition: form-data; name=\"file\"; "
                   "filename=\"shot.png\"\r\nContent-Type: image/png\r\n\r\n" +
                       png + "\r\n--X--\r\n");
  ASSERT_EQ(uploaded.status, 201) << uploaded.body;
  std::string file = uploaded.json()["data"]["documentId"];
  EXPECT_EQ(uploaded.json()["data"]["validationStatus"], "PASSED");

  // The console sends with an idempotency key; a replay of the same key changes nothing.
  nlohmann::json body = {
      {"clientMessageId", "admin:1"}, {"text", "请看截图"}, {"attachmentFileIds", {file}}};
  std::string key = crypto::uuid_v4();
  auto sent = call(agent_, "POST", "/conversations/" + id + "/messages",
                   "communication_admin_post_message", body, key);
  ASSERT_EQ(sent.status, 201) << sent.body;
  EXPECT_EQ(sent.json()["data"]["sequence"], 2);
  EXPECT_EQ(sent.json()["data"]["type"], "MIXED");
  auto replayed = call(agent_, "POST", "/conversations/" + id + "/messages",
                       "communication_admin_post_message", body, key);
  EXPECT_EQ(replayed.json()["data"]["id"], sent.json()["data"]["id"]);

  // The other side reads, then answers.
  ASSERT_TRUE(
      control({{"command", "counterpart-read"}, {"conversationId", id}, {"readSequence", 2}})["ok"]
          .get<bool>());
  auto states = call(agent_, "GET", "/conversations/" + id, "communication_admin_get_conversation")
                    .json()["data"]["participantReadStates"];
  bool owner_read = false;
  // Looks through all the states, so the test does not depend on the order in which the
  // participants are listed.
  for (const auto& state : states)
    owner_read = owner_read || (state["participantType"] == "OWNER" && state["readSequence"] == 2);
  EXPECT_TRUE(owner_read) << states.dump();
  auto answered =
      control({{"command", "counterpart-send"}, {"conversationId", id}, {"text", "收到"}});
  ASSERT_TRUE(answered["ok"].get<bool>()) << answered.dump();
  // Also proves that the replay stored nothing: had it taken a sequence number, this answer would
  // be 4.
  EXPECT_EQ(answered["result"]["sequence"], 3);
  // The bound is exclusive: after 1 come messages 2 and 3, hence two items.
  auto after = call(agent_, "GET", "/conversations/" + id + "/messages?afterSequence=1",
                    "communication_admin_get_messages");
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(after.json()["data"]["items"].size(), 2u);
  EXPECT_EQ(after.json()["data"]["latestSequence"], 3);

  // The signed link serves byte ranges.
  auto link = call(reader_, "GET", "/attachments/" + file + "/access-url",
                   "communication_admin_get_attachment_access_url");
  ASSERT_EQ(link.status, 200) << link.body;
  std::string url = link.json()["data"]["url"];
  // Drops scheme and host, so the request goes to this test's port whatever origin the link names.
  // The request carries no bearer token; the link alone has to open the file.
  std::string target = url.substr(url.find("/esports/"));
  // Both ends of a byte range are inclusive. A PNG begins with the byte 0x89 followed by the
  // letters PNG, so bytes 1 to 3 are those three letters.
  auto part = http_request(server_->port(), "GET", target, {{"Range", "bytes=1-3"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "PNG");
  EXPECT_EQ(part.header("content-range"), "bytes 1-3/" + std::to_string(png.size()));
  // A bound file stays.
  auto removed =
      call(agent_, "DELETE", "/attachments/" + file, "communication_admin_delete_attachment");
  EXPECT_EQ(removed.status, 409);
  EXPECT_EQ(removed.json()["error"]["code"], "COMMUNICATION_ATTACHMENT_BOUND");
}

// The conversation is picked before the switch, and the write is sent with a fresh key and a plain
// text body, so that the mode is what refuses it. Reading the same conversation's messages must
// still work afterwards.
TEST_F(CommunicationApiTest, ReadOnlyModeKeepsReadsAndRefusesWrites) {
  auto list = call(agent_, "GET", "/conversations?status=ALL&limit=5",
                   "communication_admin_get_conversations");
  ASSERT_EQ(list.status, 200) << list.body;
  // Guards the access to item 0 on the next line.
  ASSERT_FALSE(list.json()["data"]["items"].empty());
  std::string id = list.json()["data"]["items"][0]["id"];
  ASSERT_TRUE(control({{"command", "mode"}, {"mode", "READ_ONLY"}})["ok"].get<bool>());
  auto sent =
      call(agent_, "POST", "/conversations/" + id + "/messages", "communication_admin_post_message",
           {{"clientMessageId", "admin:ro"}, {"text", "x"}});
  EXPECT_EQ(sent.status, 409);
  EXPECT_EQ(sent.json()["error"]["code"], "COMMUNICATION_MODULE_READ_ONLY");
  EXPECT_EQ(
      call(agent_, "GET", "/conversations/" + id + "/messages", "communication_admin_get_messages")
          .status,
      200);
  auto caps =
      call(agent_, "GET", "/capabilities", "communication_admin_get_capabilities").json()["data"];
  EXPECT_EQ(caps["mode"], "READ_ONLY");
  EXPECT_EQ(caps["directConversationAccessMode"], "PER_ADMIN_ISOLATED");
  EXPECT_EQ(caps["messageMaxLength"], 2000);
}

TEST_F(CommunicationApiTest, DemoWorldHasTheCentresCases) {
  // Fetches one page of at most 100 conversations as the given account. It fails softly, so the
  // caller goes on with whatever items came back.
  auto page = [&](const std::string& token, const std::string& query) {
    auto r = call(token, "GET", "/conversations?limit=100&" + query,
                  "communication_admin_get_conversations");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["data"]["items"];
  };
  auto all = page(agent_, "status=ALL");
  std::set<std::string> kinds;
  int64_t most_unread = 0, longest = 0;
  for (const auto& c : all) {
    // Joins type and status into keys such as "SUPPORT/CLOSED", so one set shows which
    // combinations exist.
    kinds.insert(c["type"].get<std::string>() + "/" + c["status"].get<std::string>());
    most_unread = std::max(most_unread, c["unreadCount"].get<int64_t>());
    longest = std::max(longest, c["latestSequence"].get<int64_t>());
  }
  for (const char* kind : {"ORDER/OPEN", "ORDER/READ_ONLY", "SUPPORT/OPEN", "SUPPORT/CLOSED",
                           "DIRECT/OPEN", "DIRECT/CLOSED"})
    EXPECT_TRUE(kinds.contains(kind)) << kind;
  // The seed writes a support thread of 120 messages with no read mark, and an order thread of
  // 3000; these bounds leave room below both numbers.
  EXPECT_GT(most_unread, 99);
  EXPECT_GE(longest, 1000);
  EXPECT_FALSE(page(agent_, "type=SUPPORT&assigneeAdminId=UNASSIGNED").empty());
  // Isolated: the administrator's own direct conversation is not the dispatcher's to see.
  EXPECT_NE(page(admin_, "type=DIRECT&status=ALL").size(),
            page(reader_, "type=DIRECT&status=ALL").size());

  // Every attachment type as a real file the server's own content check accepts, an image
  // with the size it reads from its bytes.
  std::set<std::string> types;
  for (const auto& c : page(agent_, "type=ORDER&status=ALL")) {
    std::string id = c["id"];
    // One page is enough: the seeded conversation with the files has ten messages, three opening
    // lines and seven with a file each.
    const auto messages = call(agent_, "GET", "/conversations/" + id + "/messages?limit=100",
                               "communication_admin_get_messages")
                              .json();
    for (const auto& message : messages["data"]["items"]) {
      // A message without an attachments field is treated as having an empty list.
      for (const auto& a : message.value("attachments", nlohmann::json::array())) {
        std::string mime = a["mimeType"];
        // Adds the MIME type to any failure message inside this loop, which otherwise would not
        // tell which file failed.
        SCOPED_TRACE(mime);
        types.insert(mime);
        std::string document = a["documentId"];
        auto link = call(agent_, "GET", "/attachments/" + document + "/access-url",
                         "communication_admin_get_attachment_access_url");
        ASSERT_EQ(link.status, 200) << link.body;
        std::string url = link.json()["data"]["url"];
        auto served = http_request(server_->port(), "GET", url.substr(url.find("/esports/")), {});
        ASSERT_EQ(served.status, 200);
        const auto* type = communication::attachment_type(mime);
        ASSERT_NE(type, nullptr);
        EXPECT_TRUE(communication::content_fits(*type, served.body));
        // Only images carry a size; the seed stores null width and height for videos and
        // documents.
        if (a["mediaType"] == "IMAGE") {
          auto size = image_size(served.body);
          ASSERT_TRUE(size.has_value());
          EXPECT_EQ(a["width"], size->width);
          EXPECT_EQ(a["height"], size->height);
        }
      }
    }
  }
  // Compares the whole set, so a missing type fails as well as an unexpected one. Adding a file
  // type to the seed means adding it here.
  EXPECT_EQ(types, (std::set<std::string>{"image/jpeg", "image/png", "image/webp", "video/mp4",
                                          "video/quicktime", "application/pdf", "text/plain"}));
}

}  // namespace
}  // namespace quvo::server::testing
