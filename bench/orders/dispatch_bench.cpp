// Dispatch commands at scale: first dispatches of waiting orders (assign) and reassignment
// invitations on running ones (reassign), each request on an order of its own with the
// order's current version, and /_health measured the same way (a connection per request, N
// at a time) as the baseline. The orders and their candidates are read before the clock
// starts. Prints requests per second and latency percentiles. Not a test.
//
//   quvo-orders-dispatch-bench --port P --token T --mode health|assign|reassign
//                              [--connections N] [--seconds S] [--orders K]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto.h"
#include "test_support/http_test_client.h"

namespace {

using namespace quvo::server::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Loads a server port with one kind of request from several threads and reports rate and latency.
// For the order commands, targets_for lists orders and has prepare turn each usable one into a
// Target, an order id with a finished body, before any timing. The workers then draw from that
// list through one atomic index, so no entry is posted twice. Each worker keeps its latencies in a
// vector of its own, and main merges them after the joins. A reply other than 200 ends the run
// without figures.
struct Target {
  std::string order;
  std::string body;
};

int usage() {
  std::fputs(
      "usage: quvo-orders-dispatch-bench --port P --token T --mode health|assign|reassign "
      "[--connections N] [--seconds S] [--orders K]\n",
      stderr);
  return 2;
}

// A candidate of the order who is not `except`, preferring `preferred`.
std::optional<std::string> candidate_of(uint16_t port, const Headers& auth,
                                        const std::string& order, const std::string& preferred,
                                        const std::string& except) {
  auto reply = http_request(port, "GET",
                            "/esports/v1/orders/" + order + "/service-provider-candidates", auth);
  if (reply.status != 200)
    return std::nullopt;
  // Kept in a name: a range-for over a member of a temporary reads freed memory.
  const json body = reply.json();
  // The fallback: the first candidate in the server's order that is not excluded, used when the
  // whole list has been read without meeting `preferred`.
  std::optional<std::string> first;
  for (const auto& candidate : body["data"]) {
    std::string id = candidate["serviceProvider"]["documentId"];
    if (id == except)
      continue;
    if (id == preferred)
      return id;
    if (!first)
      first = id;
  }
  return first;
}

// The body of one command on `row` (a list row), or none when the order does not fit.
std::optional<Target> prepare(uint16_t port, const Headers& auth, const std::string& mode,
                              const json& row) {
  std::string order = row["documentId"];
  if (mode == "assign") {
    // A const JSON null throws when indexed by a key, so the type is tested before documentId is
    // read.
    std::string designated = row["designatedServiceProvider"].is_object()
                                 ? row["designatedServiceProvider"]["documentId"]
                                 : "";
    auto provider = candidate_of(port, auth, order, designated, "");
    if (!provider)
      return std::nullopt;
    return Target{order, json{{"serviceProviderId", *provider},
                              {"reason", "压测派单原因"},
                              {"linkedServiceProviderChangeRequestId", nullptr},
                              {"expectedVersion", row["version"]}}
                             .dump()};
  }
  // A lone lead at 100 % hands 70 % to the newcomer.
  auto detail = http_request(port, "GET", "/esports/v1/orders/" + order, auth).json()["data"];
  // `detail` is a copy that outlives the reply, so references into it stay good for the rest of
  // the function. As it is not const, a missing key reads as null instead of failing, and the
  // array test then drops the order.
  const json& allocations = detail["settlementPreview"]["allocations"];
  if (!allocations.is_array() || allocations.size() != 1)
    return std::nullopt;
  std::string lead = allocations[0]["serviceProvider"]["documentId"];
  // The lead is excluded so that the plan below names two different providers.
  auto provider = candidate_of(port, auth, order, "", lead);
  if (!provider)
    return std::nullopt;
  // The two shares make up the whole: 3000 + 7000 = 10000 basis points.
  json plan = json::array(
      {{{"serviceProviderId", lead}, {"rateBps", 3000}, {"afterSaleCountEnabled", true}},
       {{"serviceProviderId", *provider}, {"rateBps", 7000}, {"afterSaleCountEnabled", false}}});
  // The version is taken from the detail just read, not the older list row, so it belongs to the
  // same reading as the allocations checked above.
  return Target{order, json{{"newServiceProviderId", *provider},
                            {"collaborationShares", plan},
                            {"reason", "压测改派原因"},
                            {"ownerReassignmentRequestId", nullptr},
                            {"newDeadlineAt", nullptr},
                            {"expectedVersion", detail["version"]}}
                           .dump()};
}

// Up to `wanted` orders the command can act on, read on several connections at once.
std::vector<Target> targets_for(uint16_t port, const Headers& auth, const std::string& mode,
                                size_t wanted) {
  std::string list = mode == "assign" ? "/esports/v1/dispatch/pending?pageSize=100&page="
                                      : "/esports/v1/orders?status=IN_PROGRESS&pageSize=100&page=";
  const char* action = mode == "assign" ? "ASSIGN" : "REASSIGN";
  std::vector<json> rows;
  // Twice the wanted number is gathered because prepare may reject rows. The size is tested
  // between pages, so with 3000 wanted and 100 rows a page the list can end anywhere from 6000 to
  // 6099.
  for (int page = 1; rows.size() < wanted * 2; ++page) {
    auto reply = http_request(port, "GET", list + std::to_string(page), auth).json();
    // An empty page marks the end of the list; a reply without a data array stops the paging too.
    if (!reply["data"].is_array() || reply["data"].empty())
      break;
    for (const auto& row : reply["data"]) {
      const json& actions = row["availableActions"];
      if (std::find(actions.begin(), actions.end(), action) != actions.end())
        rows.push_back(row);
    }
  }
  std::vector<Target> targets;
  std::mutex mutex;
  std::atomic<size_t> next{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r) {
    readers.emplace_back([&] {
      // next++ gives each row to exactly one reader; a reader that draws an index past the end
      // stops.
      for (size_t i = next++; i < rows.size(); i = next++) {
        // The HTTP calls run outside the lock so that the readers overlap. The lock covers the
        // size test together with the push, which keeps the list from passing `wanted`.
        auto target = prepare(port, auth, mode, rows[i]);
        std::lock_guard lock(mutex);
        if (target && targets.size() < wanted)
          targets.push_back(std::move(*target));
      }
    });
  }
  for (auto& reader : readers)
    reader.join();
  return targets;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::string token, mode;
  int connections = 1, seconds = 10;
  size_t wanted = 3000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--port")
      port = static_cast<uint16_t>(std::atoi(next().c_str()));
    else if (arg == "--token")
      token = next();
    else if (arg == "--mode")
      mode = next();
    else if (arg == "--connections")
      connections = std::max(1, std::atoi(next().c_str()));
    else if (arg == "--seconds")
      seconds = std::max(1, std::atoi(next().c_str()));
    else if (arg == "--orders")
      wanted = static_cast<size_t>(std::max(1, std::atoi(next().c_str())));
    else
      return usage();
  }
  if (port == 0 || token.empty() || (mode != "health" && mode != "assign" && mode != "reassign"))
    return usage();
  Headers auth = {{"Authorization", "Bearer " + token}};
  std::vector<Target> targets;
  if (mode != "health") {
    targets = targets_for(port, auth, mode, wanted);
    if (targets.empty()) {
      std::fprintf(stderr, "bench: no order to %s\n", mode.c_str());
      return 1;
    }
  }

  std::atomic<bool> failed{false};
  std::atomic<size_t> next{0};
  // Sized before the threads start: each worker appends only to its own slot, so no lock is
  // needed.
  std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
  const auto began = Clock::now();
  auto deadline = began + std::chrono::seconds(seconds);
  std::vector<std::thread> workers;
  for (int c = 0; c < connections; ++c) {
    workers.emplace_back([&, c] {
      // Checked between requests only, so one under way at the deadline still completes and
      // counts.
      while (Clock::now() < deadline && !failed) {
        TestResponse reply;
        auto start = Clock::now();
        if (mode == "health") {
          reply = http_request(port, "GET", "/_health");
        } else {
          size_t i = next++;
          if (i >= targets.size())
            break;
          Headers headers = auth;
          headers.emplace_back("Idempotency-Key", quvo::server::crypto::uuid_v4());
          std::string path = "/esports/v1/orders/" + targets[i].order + "/" + mode;
          // Restarts the clock so that making the key, headers and path is not counted.
          start = Clock::now();
          reply = http_request(port, "POST", path, headers, targets[i].body);
        }
        if (reply.status != 200) {
          std::fprintf(stderr, "bench: %s failed with %d: %.300s\n", mode.c_str(), reply.status,
                       reply.body.c_str());
          failed = true;
          break;
        }
        latencies[static_cast<size_t>(c)].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    });
  }
  for (auto& w : workers)
    w.join();
  // Measured, not the requested time, because the targets may run out early: 3000 requests in 4 s
  // are 750 a second, even with a 10 s limit.
  const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
  if (failed)
    return 1;
  std::vector<double> all;
  for (auto& l : latencies)
    all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    // Picks a sample by rounding the rank down: of 200, p99 gives 0.99 * 199 = 197.01, index 197.
    // The empty test comes first because size() - 1 would wrap around at zero.
    return all.empty() ? 0.0 : all[static_cast<size_t>(p * static_cast<double>(all.size() - 1))];
  };
  std::printf("requests=%zu rps=%.0f p50=%.2fms p99=%.2fms\n", all.size(),
              static_cast<double>(all.size()) / elapsed, pct(0.50), pct(0.99));
  return 0;
}
