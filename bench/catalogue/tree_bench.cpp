// The 500-node attribute tree of the demo world: its read and its whole-tree batch save, and
// /_health measured the same way (a connection per request, N at a time) as the baseline. For
// saves each connection owns a copy of the tree in a game of its own (made first), so the
// saves measure the work and not version conflicts. Prints requests per second and latency
// percentiles. Not a test.
//
//   quvo-catalogue-tree-bench --port P --token T --mode health|read|save [--connections N]
//                             [--seconds S]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The tree as a save sends it back: every node with its id (or a new client key), roots moved
// to the root.
json as_input(const json& node, bool root, bool fresh) {
  // Copies what a save carries over and sets icons and assets to none. The three lists at the end
  // start empty and are filled below from the node.
  json input = {{"code", node["code"]},
                {"name", node["name"]},
                {"description", node["description"]},
                {"iconFileId", nullptr},
                {"assetFileIds", json::array()},
                {"selectionMode", node["selectionMode"]},
                {"requiredOnCustomOrder", node["requiredOnCustomOrder"]},
                {"matchingBehavior", node["matchingBehavior"]},
                {"minSelections", node["minSelections"]},
                {"maxSelections", node["maxSelections"]},
                {"metadata", node["metadata"]},
                {"status", node["status"]},
                {"sortOrder", node["sortOrder"]},
                {"moveToRoot", root},
                {"serviceTypeIds", json::array()},
                {"options", json::array()},
                {"children", json::array()}};
  // A read gives service types as objects, while a save takes only their ids.
  for (const auto& type : node["serviceTypes"])
    input["serviceTypeIds"].push_back(type["documentId"]);
  for (const auto& option : node["options"]) {
    json copy = {{"code", option["code"]},
                 {"name", option["name"]},
                 {"description", option["description"]},
                 {"iconFileId", nullptr},
                 {"assetFileIds", json::array()},
                 {"metadata", option["metadata"]},
                 {"status", option["status"]},
                 {"sortOrder", option["sortOrder"]}};
    // The source's ids belong to the source game, so a fresh copy leaves them out.
    if (!fresh)
      copy["documentId"] = option["documentId"];
    input["options"].push_back(std::move(copy));
  }
  // A node carries one or the other: a client key when it is to be created, its document id when
  // it already exists.
  if (fresh)
    input["clientKey"] = "attribute-" + quvo::server::crypto::uuid_v4();
  else
    input["documentId"] = node["documentId"];
  // Recurses depth first and keeps the children's order. Only the outermost call passes root as
  // true, so moveToRoot is false for every descendant.
  for (const auto& child : node["children"])
    input["children"].push_back(as_input(child, false, fresh));
  return input;
}

// Builds the node list of a batch save from a tree reply. With fresh true the nodes are to be
// created in another game; with false they are the same nodes sent back.
json nodes_of(const json& tree, bool fresh) {
  json nodes = json::array();
  for (const auto& root : tree["nodes"])
    nodes.push_back(as_input(root, true, fresh));
  return nodes;
}

// Returns the exit code, so that main can print and leave in one statement.
int usage() {
  std::fputs(
      "usage: quvo-catalogue-tree-bench --port P --token T --mode health|read|save "
      "[--connections N] [--seconds S]\n",
      stderr);
  return 2;
}

}  // namespace

// Finds the big tree, prepares a game per connection for saves, then runs one thread per
// connection until a common deadline and merges their latencies. Set-up is finished before the
// deadline is set, so it uses up none of the measured time.
int main(int argc, char** argv) {
  uint16_t port = 0;
  std::string token, mode;
  int connections = 1, seconds = 10;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Steps i past the value it returns. A flag at the very end yields an empty string, which
    // reads as 0: the connection and time settings then become 1, while port and token fail the
    // check below.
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
    else
      return usage();
  }
  // The token is needed in health mode too, because the search for the tree below runs in every
  // mode.
  if (port == 0 || token.empty() || (mode != "health" && mode != "read" && mode != "save"))
    return usage();
  Headers auth = {{"Authorization", "Bearer " + token}};
  auto games = http_request(port, "GET", "/esports/v1/games?pageSize=100", auth).json();
  std::string big;
  // Only the first page of up to 100 games is searched, and if several have 500 attributes the
  // last one is used.
  for (const auto& game : games["data"]) {
    if (game["extraAttributes"].size() == 500)
      big = game["documentId"];
  }
  if (big.empty()) {
    std::fputs("bench: the demo world has no 500-node tree\n", stderr);
    return 1;
  }
  auto source = http_request(port, "GET", "/esports/v1/games/" + big + "/attribute-tree", auth);
  json tree = source.json()["data"];

  // One game per saving connection, holding a copy of the tree.
  std::vector<std::string> targets(static_cast<size_t>(connections), big);
  // Reads all go to the one big game. The copies stay null unless the mode is save.
  std::vector<json> copies(static_cast<size_t>(connections));
  if (mode == "save") {
    for (int c = 0; c < connections; ++c) {
      Headers headers = auth;
      headers.emplace_back("Idempotency-Key", quvo::server::crypto::uuid_v4());
      // The random part keeps codes from clashing with those of earlier runs, and the index tells
      // the connections apart.
      std::string code =
          "tree-bench-" + std::to_string(c) + "-" + quvo::server::crypto::uuid_v4().substr(0, 8);
      auto made = http_request(port, "POST", "/esports/v1/games", headers,
                               json{{"code", code}, {"name", code}, {"sortOrder", 9999}}.dump());
      std::string id = made.json()["data"]["documentId"];
      // The last header is the key added above. Filling the tree is a different request from
      // creating the game, so it gets a key of its own.
      headers.back().second = quvo::server::crypto::uuid_v4();
      // The new game is expected at version 1, and every node goes in as new. The links start
      // empty; later saves send back whatever links the reply holds.
      auto filled =
          http_request(port, "POST", "/esports/v1/games/" + id + "/attribute-tree/batch", headers,
                       json{{"expectedVersion", 1},
                            {"nodes", nodes_of(tree, true)},
                            {"optionLinks", json::array()}}
                           .dump());
      if (filled.status != 200) {
        std::fprintf(stderr, "bench: copying the tree failed: %.300s\n", filled.body.c_str());
        return 1;
      }
      targets[static_cast<size_t>(c)] = id;
      // The reply holds the new ids and the version that this connection's first timed save needs.
      copies[static_cast<size_t>(c)] = filled.json()["data"];
    }
  }

  std::atomic<bool> failed{false};
  // One list per connection, all made before the threads start. Each worker appends only to its
  // own, so no lock is needed.
  std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> workers;
  for (int c = 0; c < connections; ++c) {
    // The index is captured by value because the loop goes on changing it. The rest is shared by
    // reference and outlives the workers, which are joined below.
    workers.emplace_back([&, c] {
      const std::string& game = targets[static_cast<size_t>(c)];
      json copy = copies[static_cast<size_t>(c)];
      // The deadline is tested between requests only, so one already under way is finished and
      // counted. A failure in any worker stops the others at this same point.
      while (Clock::now() < deadline && !failed) {
        // The save's body is made, and its reply read, outside the timing: only the server's
        // answer is measured, as for the other modes.
        std::string body;
        Headers headers = auth;
        if (mode == "save") {
          headers.emplace_back("Idempotency-Key", quvo::server::crypto::uuid_v4());
          // Sends the version from the previous reply: if that reply said 7, this save expects 7.
          // An outdated version would make it a conflict.
          body = json{{"expectedVersion", copy["configVersion"]},
                      {"nodes", nodes_of(copy, false)},
                      {"optionLinks", copy["optionLinks"]}}
                     .dump();
        }
        auto start = Clock::now();
        TestResponse reply;
        if (mode == "health") {
          reply = http_request(port, "GET", "/_health");
        } else if (mode == "read") {
          reply = http_request(port, "GET", "/esports/v1/games/" + game + "/attribute-tree", auth);
        } else {
          reply = http_request(port, "POST", "/esports/v1/games/" + game + "/attribute-tree/batch",
                               headers, body);
        }
        double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (reply.status != 200) {
          std::fprintf(stderr, "bench: %s failed with %d: %.200s\n", mode.c_str(), reply.status,
                       reply.body.c_str());
          failed = true;
          break;
        }
        latencies[static_cast<size_t>(c)].push_back(elapsed);
        // Carries the new version into the next save. Without it the second save would repeat the
        // first one's expected version.
        if (mode == "save")
          copy = reply.json()["data"];
      }
    });
  }
  for (auto& w : workers)
    w.join();
  // The failing worker has already printed the reason, and no figures are given for a broken run.
  if (failed)
    return 1;
  std::vector<double> all;
  for (auto& l : latencies)
    all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Takes the sample at the rounded-down rank in the sorted list. With 200 samples, p50 is index
  // 99 (from 99.5) and p99 is index 197 (from 197.01). An empty list gives 0, and is tested first
  // because size() - 1 would wrap around.
  auto pct = [&](double p) {
    return all.empty() ? 0.0 : all[static_cast<size_t>(p * static_cast<double>(all.size() - 1))];
  };
  // The rate divides by the requested seconds, so 5000 requests in 10 seconds are 500 per second.
  // For saves that time also includes building bodies and parsing replies, which the latencies
  // leave out.
  std::printf("requests=%zu rps=%.0f p50=%.2fms p99=%.2fms\n", all.size(),
              static_cast<double>(all.size()) / seconds, pct(0.50), pct(0.99));
  return 0;
}
