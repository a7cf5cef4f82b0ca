// The server's capacity is bounded and says so: a full worker lane or connection table answers
// 503 with Retry-After, and the rest of the server keeps serving.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <latch>
#include <sstream>
#include <thread>

#include "operation_table.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

int open_idle_connection(uint16_t port) {
  int fd = connect_loopback(port);
  EXPECT_GE(fd, 0);
  return fd;
}

// The server notices opened and closed connections a moment later; asks until it answers.
TestResponse health_until(uint16_t port, int status) {
  TestResponse reply;
  for (int attempt = 0; attempt < 100 && reply.status != status; ++attempt) {
    reply = http_request(port, "GET", "/_health");
    if (reply.status != status)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return reply;
}

TEST(BoundedResourcesTest, AFullSignInLaneAnswers503AndSignedInWorkGoesOn) {
  ServerOptions options;
  options.extra_args = {"--sign-in-workers", "1", "--queue-limit", "1"};
  auto server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);
  EncryptingClient client(server->port());
  std::string token = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  ASSERT_FALSE(token.empty());

  constexpr int kSignIns = 8;
  std::vector<OpenedReply> replies(kSignIns);
  std::latch start(kSignIns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSignIns; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      replies[i] = login(client, "admin@quvo.local", "Demo-Passw0rd");
    });
  }
  // Signed-in requests have their own workers, so the flood does not block them.
  auto me = http_request(server->port(), "GET", "/admin/users/me", bearer(token));
  EXPECT_EQ(me.status, 200);
  for (auto& t : threads)
    t.join();
  int ok = 0, busy = 0;
  for (const auto& reply : replies) {
    if (reply.status == 200) {
      ++ok;
    } else {
      EXPECT_EQ(reply.status, 503) << reply.body;
      EXPECT_EQ(reply.json()["error"]["code"], "SERVER_BUSY");
      EXPECT_EQ(reply.raw.header("retry-after").value_or(""), "1");
      ++busy;
    }
  }
  EXPECT_GE(ok, 1);
  EXPECT_GE(busy, 1);
}

TEST(BoundedResourcesTest, ConnectionsBeyondTheCapAre503UntilOneCloses) {
  ServerOptions options;
  options.extra_args = {"--max-connections", "2"};
  auto server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);
  int held[] = {open_idle_connection(server->port()), open_idle_connection(server->port())};
  auto refused = health_until(server->port(), 503);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.json()["error"]["code"], "TOO_MANY_CONNECTIONS");
  EXPECT_TRUE(refused.header("retry-after").has_value());
  for (int fd : held)
    ::close(fd);
  EXPECT_EQ(health_until(server->port(), 200).status, 200);
}

// CPU seconds a process has used so far, from /proc.
double cpu_seconds(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr)
    return -1;
  char text[1024] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  std::string stat(text, n);
  // Fields after the command name, which ends with the last ')': state is field 3.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14)
      utime = std::stoull(field);
    if (i == 15)
      stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST(BoundedResourcesTest, OutOfDescriptorsTheAcceptorWaitsInsteadOfSpinning) {
  ServerOptions options;
  options.open_file_limit = 128;
  auto server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);
  std::vector<int> held;
  for (int i = 0; i < 200; ++i)
    held.push_back(open_idle_connection(server->port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double before = cpu_seconds(server->pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double used = cpu_seconds(server->pid()) - before;
  EXPECT_LT(used, 0.5) << "CPU seconds spent in 2 s while out of descriptors";
  for (int fd : held)
    ::close(fd);
  EXPECT_EQ(health_until(server->port(), 200).status, 200)
      << "the server serves again once descriptors are free";
}

// A progress-media upload as the console sends it, with `bytes` of image data.
std::string media_form(size_t bytes) {
  return "--B0undary\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\nORDER_PROGRESS"
         "\r\n--B0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
         "Content-Type: image/png\r\n\r\n" +
         std::string("\x89PNG\r\n\x1A\n", 8) + std::string(bytes - 8, 'p') +
         "\r\n--B0undary--\r\n";
}

std::string upload_head(const std::string& method, const std::string& path,
                        const std::string& token, size_t length, std::string_view extra = {}) {
  return method + " " + path + " HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: multipart/form-data; boundary=B0undary\r\nContent-Length: " +
         std::to_string(length) + "\r\n" + std::string(extra) + "\r\n";
}

// What the server has sent on `fd` up to the end of a response head, within `wait_ms`.
std::string read_head(int fd, int wait_ms) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (out.find("\r\n\r\n") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      break;
    char buffer[1024];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// A route's own body bound replaces the server's default, in both directions, and is told
// before the body is sent; uploads over the default share a bounded amount of memory.
TEST(BoundedResourcesTest, UploadRoutesTakeTheirOwnBoundWithinASharedMemoryBudget) {
  constexpr size_t kDefault = 64 * 1024, kBudget = 3 << 20;
  ServerOptions options;
  options.extra_args = {"--body-limit", std::to_string(kDefault), "--upload-memory",
                        std::to_string(kBudget)};
  auto server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);
  EncryptingClient client(server->port());
  std::string token = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  const size_t media_bound =
      OperationTable::builtin().find("admin_post_admin_esports_v1_files_media")->max_body_bytes;
  ASSERT_GT(media_bound, 100u << 20) << "a 100 MiB video and its form must fit";
  auto upload = [&](const std::string& path, const std::string& body) {
    Headers headers = bearer(token);
    headers.emplace_back("Content-Type", "multipart/form-data; boundary=B0undary");
    return http_request(server->port(), "POST", path, headers, body);
  };

  const std::string big = media_form(2 << 20);
  auto accepted = upload("/esports/v1/files/media", big);
  EXPECT_EQ(accepted.status, 201) << accepted.body.substr(0, 300);
  EXPECT_EQ(accepted.json()["data"]["sizeBytes"], std::to_string(2 << 20));

  struct Refusal {
    const char* name;
    std::string method, path;
    size_t length;
    size_t bound;
  };
  const Refusal refusals[] = {
      {"over the media route's own bound", "POST", "/esports/v1/files/media", media_bound + 1,
       media_bound},
      {"over the default on a route without its own bound", "PATCH",
       "/admin/api-encryption/v1/policies/strapi_get_health", kDefault + 1, kDefault},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    // Only the head is sent: the answer must not wait for the body.
    auto refused = parse_response(
        raw_exchange(server->port(), upload_head(r.method, r.path, token, r.length), 10'000));
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.json()["error"]["code"], "PAYLOAD_TOO_LARGE");
    EXPECT_EQ(refused.json()["error"]["details"]["maxBytes"], r.bound);
  }

  // One upload in flight holds its share; a second that does not fit is told to come back.
  int held = connect_loopback(server->port());
  ASSERT_GE(held, 0);
  // The server says "continue" only once the share is held, so the next upload cannot take it
  // first.
  std::string head =
      upload_head("POST", "/esports/v1/files/media", token, 2 << 20, "Expect: 100-continue\r\n");
  ASSERT_EQ(::send(held, head.data(), head.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(head.size()));
  ASSERT_TRUE(read_head(held, 10'000).starts_with("HTTP/1.1 100 "));
  TestResponse busy;
  for (int attempt = 0; attempt < 100 && busy.status != 503; ++attempt) {
    busy = upload("/esports/v1/files/media", big);
    if (busy.status != 503)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.json()["error"]["code"], "SERVER_BUSY");
  EXPECT_TRUE(busy.header("retry-after").has_value());
  EXPECT_EQ(upload("/esports/v1/files/media", media_form(1000)).status, 201)
      << "a body within the default bound takes no share";
  ::close(held);
  TestResponse after;
  for (int attempt = 0; attempt < 100 && after.status != 201; ++attempt) {
    after = upload("/esports/v1/files/media", big);
    if (after.status != 201)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(after.status, 201) << "the share comes back when its request ends";
}

}  // namespace
}  // namespace quvo::server::testing
