// The attachment upload over HTTP: its body goes into a spool file, not memory, with its own
// bound and read deadline, and no spool file outlives its request on any path.
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

constexpr const char* kUpload = "/admin/communication-center/v1/attachments";
constexpr size_t kMiB = 1024 * 1024;

std::string form(const std::string& mime, const std::string& name, const std::string& bytes,
                 const std::string& purpose = "CHAT") {
  return "--Q\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\n" + purpose +
         "\r\n--Q\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
         "\"\r\nContent-Type: " + mime + "\r\n\r\n" + bytes + "\r\n--Q--\r\n";
}

std::string head(const std::string& path, const std::string& token, const std::string& framing) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: multipart/form-data; boundary=Q\r\n" + framing + "\r\n";
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

class AttachmentUploadApiTest : public ::testing::Test {
 protected:
  // A budget far below one upload: the attachment route must not need it.
  virtual std::vector<std::string> server_args() const {
    return {"--upload-memory", std::to_string(kMiB)};
  }

  void SetUp() override {
    ServerOptions options;
    options.extra_args = server_args();
    server_ = ServerProcess::start(options);
    ASSERT_NE(server_, nullptr);
    EncryptingClient client(server_->port());
    token_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
    ASSERT_FALSE(token_.empty());
    spool_ = server_->data_dir() + "/spool";
  }

  TestResponse upload(const std::string& path, const std::string& body) {
    Headers headers = bearer(token_);
    headers.emplace_back("Content-Type", "multipart/form-data; boundary=Q");
    return http_request(server_->port(), "POST", path, headers, body);
  }

  // Spool files the server holds open (they have no name left, but a descriptor shows them).
  int open_spool_files() const {
    std::string fds = "/proc/" + std::to_string(server_->pid()) + "/fd";
    int count = 0;
    DIR* dir = ::opendir(fds.c_str());
    if (dir == nullptr)
      return -1;
    while (dirent* entry = ::readdir(dir)) {
      char target[4096];
      ssize_t n = ::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target);
      if (n > 0 && std::string_view(target, static_cast<size_t>(n)).starts_with(spool_ + "/"))
        ++count;
    }
    ::closedir(dir);
    return count;
  }

  // Names left in the spool folder.
  int spool_entries() const {
    DIR* dir = ::opendir(spool_.c_str());
    if (dir == nullptr)
      return -1;
    int count = 0;
    while (dirent* entry = ::readdir(dir)) {
      if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
        ++count;
    }
    ::closedir(dir);
    return count;
  }

  // The server lets go of a connection's file a moment after the client did; asks until then.
  int open_spool_files_until(int wanted) const {
    int open = open_spool_files();
    for (int attempt = 0; attempt < 200 && open != wanted; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      open = open_spool_files();
    }
    return open;
  }

  void expect_nothing_left(const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(open_spool_files_until(0), 0);
    EXPECT_EQ(spool_entries(), 0);
  }

  std::unique_ptr<ServerProcess> server_;
  std::string token_;
  std::string spool_;
};

TEST_F(AttachmentUploadApiTest, AFullSizeVideoGoesThroughAFileAndOutWhole) {
  // 100 MiB of video, its last bytes marked so the stored copy can be told whole.
  std::string video = std::string(
      "\0\0\0\x18"
      "ftypisom",
      12);
  video.resize(100 * kMiB, 'v');
  video.replace(video.size() - 8, 8, "THE-END!");
  std::string body = form("video/mp4", "match.mp4", video);
  ASSERT_GT(body.size(), 100 * kMiB);
  auto uploaded = upload(kUpload, body);
  ASSERT_EQ(uploaded.status, 201) << uploaded.body.substr(0, 400);
  auto data = uploaded.json()["data"];
  EXPECT_EQ(data["validationStatus"], "PASSED");
  EXPECT_EQ(data["sizeBytes"], std::to_string(100 * kMiB));
  expect_nothing_left("a stored upload");

  EncryptingClient client(server_->port());
  auto link = client.send(
      {"GET", std::string(kUpload) + "/" + data["documentId"].get<std::string>() + "/access-url",
       "communication_admin_get_attachment_access_url", bearer(token_), std::nullopt});
  ASSERT_EQ(link.status, 200) << link.body;
  std::string url = link.json()["data"]["url"];
  auto tail = http_request(server_->port(), "GET", url.substr(url.find("/esports/")),
                           {{"Range", "bytes=-12"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, "vvvvTHE-END!");

  // The shared budget is still in force for the routes that hold their bodies in memory.
  std::string image = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(2 * kMiB, 'p');
  auto media =
      upload("/esports/v1/files/media", form("image/png", "a.png", image, "ORDER_PROGRESS"));
  EXPECT_EQ(media.status, 503) << media.body.substr(0, 300);
  EXPECT_EQ(media.json()["error"]["code"], "SERVER_BUSY");
}

TEST_F(AttachmentUploadApiTest, BodiesOverTheBoundAre413AndRefusalsLeaveNoFile) {
  const size_t bound = 101 * kMiB;
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    const char* code;
  };
  char chunk_size[32];
  std::snprintf(chunk_size, sizeof chunk_size, "%zx\r\n", bound + 1);
  const Case cases[] = {
      {"a declared length one byte over",
       head(kUpload, token_, "Content-Length: " + std::to_string(bound + 1) + "\r\n"), 413,
       "PAYLOAD_TOO_LARGE"},
      {"a chunk that would pass the bound",
       head(kUpload, token_, "Transfer-Encoding: chunked\r\n") + chunk_size + "xxxx", 413,
       "PAYLOAD_TOO_LARGE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = parse_response(raw_exchange(server_->port(), c.bytes, 10'000));
    EXPECT_EQ(refused.status, c.status);
    EXPECT_EQ(refused.json()["error"]["code"], c.code);
    EXPECT_EQ(refused.json()["error"]["details"]["maxBytes"], bound);
    expect_nothing_left(c.name);
  }

  // Read whole, then refused by the handler.
  struct Refused {
    const char* name;
    std::string body;
    int status;
  };
  const Refused refusals[] = {
      {"a type outside the table", form("image/gif", "a.gif", "GIF89a"), 415},
      {"a broken form", "--Q\r\nno headers", 400},
      {"a file over its type's size", form("image/png", "a.png", std::string(11 * kMiB, 'p')), 413},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(upload(kUpload, r.body).status, r.status);
    expect_nothing_left(r.name);
  }
}

// The file body's deadline is short here and the core's read time-out long, so only the former
// can cut a body.
class AttachmentUploadDeadlineTest : public AttachmentUploadApiTest {
 protected:
  std::vector<std::string> server_args() const override {
    return {"--file-body-timeout", "2", "--request-timeout", "120"};
  }
};

TEST_F(AttachmentUploadDeadlineTest, AStalledOrDroppedBodyLetsGoOfItsFile) {
  const std::string partial =
      head(kUpload, token_, "Content-Length: " + std::to_string(10 * kMiB) + "\r\n") +
      std::string(kMiB, 'x');
  // Stalled: the server holds the body's file while it waits, then cuts the connection at the
  // route's deadline, well before the core's read time-out.
  {
    int fd = connect_loopback(server_->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, partial));
    EXPECT_EQ(open_spool_files_until(1), 1) << "the body goes to a file";
    char byte;
    timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ssize_t got = ::recv(fd, &byte, 1, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET))
        << "the server closes a stalled body's connection: " << got << " " << errno;
    ::close(fd);
    expect_nothing_left("a stalled body");
  }
  // Dropped by the client halfway.
  {
    int fd = connect_loopback(server_->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, partial));
    EXPECT_EQ(open_spool_files_until(1), 1);
    ::close(fd);
    expect_nothing_left("a dropped connection");
  }
}

}  // namespace
}  // namespace quvo::server::testing
