// Sends one read (or a few in turn, or one write, each with its own idempotency key and a body
// numbered apart) over and over on kept-alive connections, plain or encrypted, and reports
// requests per second and latency percentiles; signs in to hand out a token; or keeps a number of
// sign-ins running at once (a sign-in flood) for a while.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto.h"
#include "test_support/encrypting_client.h"

namespace {

using namespace quvo::server::testing;
using Clock = std::chrono::steady_clock;

// Drives a server on the loopback address in one of three ways, picked by main from the options: a
// sign-in flood, a single sign-in that prints its token, or a timed load on given targets. In the
// load each worker holds one connection from connect_to and a share of the targets. build_request
// makes the request text, and exchange sends it and cuts one reply out of a buffer that lives as
// long as the connection. Workers share the deadline and a failure flag, and keep latencies apart
// until main merges them.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Without this, a small segment could wait for earlier data to be acknowledged, and that delay
  // would show in the latencies.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One request and its reply on a kept-alive connection; the reply has a Content-Length.
bool exchange(int fd, const std::string& request, std::string& buffer, std::string& reply) {
  // A partial send counts as a failure. MSG_NOSIGNAL turns a connection closed by the peer into an
  // error return instead of a signal that ends the process.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  while (true) {
    // The buffer is examined before each recv; a recv after the reply is already complete would
    // block.
    auto head_end = buffer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      // The header must lie in the head, so a match in the body is refused. The 16 skipped below
      // are the length of the searched text, which is matched in this exact case.
      auto at = buffer.find("Content-Length: ");
      if (at == std::string::npos || at > head_end)
        return false;
      size_t length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
      // With the head ending at 100 and 20 bytes of body, the reply is 100 + 4 + 20 = 124 bytes;
      // the 4 are the separator found above.
      size_t total = head_end + 4 + length;
      if (buffer.size() >= total) {
        reply = buffer.substr(0, total);
        // Bytes past this reply stay for the next call on the connection.
        buffer.erase(0, total);
        return true;
      }
    }
    char chunk[16384];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0)
      return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

std::string build_request(const std::string& target, const Headers& headers,
                          const std::string& method = "GET", const std::string& body = "") {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers)
    request += name + ": " + value + "\r\n";
  if (method != "GET") {
    // The caller's headers may bring a type of their own, and a second one must not be added.
    bool typed =
        std::ranges::any_of(headers, [](const auto& h) { return h.first == "Content-Type"; });
    if (!typed)
      request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return request + "\r\n" + body;
}

// Every "{n}" of a body template becomes the request's own number.
std::string numbered_body(const std::string& body, const std::string& n) {
  std::string out = body;
  // The search resumes after the inserted number, so inserted text is not scanned again: with n
  // `2-7`, `a{n}b{n}` becomes `a2-7b2-7`.
  for (auto at = out.find("{n}"); at != std::string::npos; at = out.find("{n}", at + n.size()))
    out.replace(at, 3, n);
  return out;
}

int usage() {
  std::fputs(
      "usage: quvo-server-bench-client --port P --login EMAIL PASSWORD\n"
      "       quvo-server-bench-client --port P --token T --target PATH --operation ID\n"
      "                                [--target PATH ...] [--connections N] [--seconds S]\n"
      "                                [--encrypt] [--post BODY]   (each {n} in BODY numbered "
      "apart)\n"
      "       (with several targets each connection sends its own share of them in turn)\n"
      "       quvo-server-bench-client --port P --flood N --login EMAIL PASSWORD --seconds S\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::string email, password, token, operation, post_body;
  std::vector<std::string> targets;
  bool post = false;
  int connections = 1, seconds = 10, flood = 0;
  bool encrypt = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--port")
      port = static_cast<uint16_t>(std::atoi(next().c_str()));
    else if (arg == "--login") {
      email = next();
      password = next();
    } else if (arg == "--token")
      token = next();
    else if (arg == "--target")
      targets.push_back(next());
    else if (arg == "--operation")
      operation = next();
    else if (arg == "--connections")
      connections = std::max(1, std::atoi(next().c_str()));
    else if (arg == "--seconds")
      seconds = std::max(1, std::atoi(next().c_str()));
    else if (arg == "--encrypt")
      encrypt = true;
    else if (arg == "--post") {
      post = true;
      post_body = next();
    } else if (arg == "--flood")
      flood = std::max(1, std::atoi(next().c_str()));
    else
      return usage();
  }
  if (port == 0)
    return usage();
  // Made for plain runs too, so every mode needs the server's encryption bootstrap.
  EncryptingClient client(port);
  if (!client.ready()) {
    std::fputs("bench: the server's encryption bootstrap is unavailable\n", stderr);
    return 1;
  }
  // Tested before the single sign-in because a flood also sets the email and would otherwise end
  // there.
  if (flood > 0) {
    if (email.empty())
      return usage();
    // Each thread signs in again as soon as its last sign-in is answered.
    std::atomic<int> ok{0}, refused{0};
    auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < flood; ++i) {
      threads.emplace_back([&] {
        EncryptedCall call{"POST",
                           "/admin/login",
                           "admin_post_admin_login",
                           {},
                           nlohmann::json{{"email", email}, {"password", password}}.dump()};
        // Any status but 200 counts as refused. The conditional yields one of the two atomics
        // itself, so the increment reaches the shared counter.
        while (Clock::now() < until)
          ++(client.send(call).status == 200 ? ok : refused);
      });
    }
    for (auto& t : threads)
      t.join();
    std::printf("flood of %d: %d sign-ins, %d refused\n", flood, ok.load(), refused.load());
    return 0;
  }
  if (!email.empty()) {
    EncryptedCall call{"POST",
                       "/admin/login",
                       "admin_post_admin_login",
                       {},
                       nlohmann::json{{"email", email}, {"password", password}}.dump()};
    auto reply = client.send(call);
    auto body = reply.json();
    if (reply.status != 200 || !body.contains("data")) {
      std::fprintf(stderr, "bench: sign-in failed with status %d\n", reply.status);
      return 1;
    }
    // The token alone goes to standard output and errors to standard error, so a script can
    // capture it.
    std::printf("%s\n", body["data"]["token"].get<std::string>().c_str());
    return 0;
  }
  if (targets.empty())
    return usage();

  Headers headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
  std::atomic<bool> failed{false};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> workers;
  for (int c = 0; c < connections; ++c) {
    workers.emplace_back([&, c] {
      int fd = connect_to(port);
      if (fd < 0) {
        failed = true;
        return;
      }
      std::string buffer, reply;
      // Targets c, c + connections, ...: no two connections share one, so a target comes back
      // only after every connection has sent all of its own.
      std::vector<std::string> mine;
      // Five targets on two connections split as 0, 2, 4 and 1, 3. With more connections than
      // targets the remainder wraps the start, so with four connections on two targets c = 3
      // begins at 1. `mine` is therefore never empty, which the n % mine.size() below relies on.
      for (size_t i = static_cast<size_t>(c) % targets.size(); i < targets.size();
           i += static_cast<size_t>(connections))
        mine.push_back(targets[i]);
      std::vector<std::string> plain_requests;
      for (const auto& target : mine)
        plain_requests.push_back(build_request(target, headers));
      // Declared outside the loop because plain_request points to it after the block that fills it
      // has ended.
      std::string post_request;
      for (size_t n = 0; Clock::now() < deadline && !failed; ++n) {
        const std::string& target = mine[n % mine.size()];
        const std::string* plain_request = &plain_requests[n % mine.size()];
        EncryptedCall call{"GET", target, operation, headers, std::nullopt};
        if (post) {
          // A write of its own each time: a new key, and a body no other request repeats.
          Headers keyed = headers;
          keyed.emplace_back("Idempotency-Key", quvo::server::crypto::uuid_v4());
          // Connection and count together make the number unique within a run: the eighth request
          // of connection 1 gets `1-7`.
          std::string body = numbered_body(post_body, std::to_string(c) + "-" + std::to_string(n));
          call = EncryptedCall{"POST", target, operation, keyed, body};
          post_request = build_request(target, keyed, "POST", body);
          plain_request = &post_request;
        }
        // Key and body are made before the clock starts, but an encrypted run counts its wrapping
        // and opening.
        auto start = Clock::now();
        bool ok = false;
        if (encrypt) {
          // Each request wraps a fresh key with RSA and opens its sealed reply, as the console
          // does.
          auto wrapped = client.wrap(call);
          ok = exchange(fd, build_request(target, wrapped.headers, call.method, wrapped.body),
                        buffer, reply);
          // A reply is opened only once it has arrived whole, and the outer status must be 2xx as
          // well.
          ok = ok && EncryptingClient::open(parse_response(reply), wrapped).error.empty() &&
               reply.rfind("HTTP/1.1 2", 0) == 0;
        } else {
          ok = exchange(fd, *plain_request, buffer, reply) && reply.rfind("HTTP/1.1 2", 0) == 0;
        }
        if (!ok) {
          std::fprintf(stderr, "bench: a request failed: %.200s\n", reply.c_str());
          failed = true;
          break;
        }
        latencies[static_cast<size_t>(c)].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      ::close(fd);
    });
  }
  for (auto& w : workers)
    w.join();
  if (failed)
    return 1;
  std::vector<double> all;
  for (auto& l : latencies)
    all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    // For 1000 samples p99 is index 989, since 0.99 * 999 = 989.01 is cut to a whole number.
    return all.empty() ? 0.0 : all[static_cast<size_t>(p * (all.size() - 1))];
  };
  // The rate divides by the seconds asked for, connecting included: 12,000 replies in 10 s give
  // 1200.
  std::printf("requests=%zu rps=%.0f p50=%.2fms p99=%.2fms\n", all.size(),
              static_cast<double>(all.size()) / seconds, pct(0.50), pct(0.99));
  return 0;
}
