/*
 * Turns a JSON list of operations into a checked table and resolves requests against it. parse
 * stops at the first bad entry and returns only a message, so a half-read table is not handed out.
 * Templates and request paths go through the same split_path, which is what lets match compare
 * them position by position. match and find return pointers into operations_, so a result must not
 * outlive its table.
 */
#include "operation_table.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "http_types.h"

// A namespace-scope const has internal linkage by default; extern makes this name refer to the
// definition in another source.
extern const char kOperationTableJson[];

namespace quvo::server {
namespace {

// Returns views into path, so the caller keeps that storage alive. "/a/b" gives "a" and "b"; "/a/"
// gives "a" and an empty segment, so a trailing slash makes a different path.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  size_t pos = 1;  // paths start with "/"
  // With <=, the empty tail after a final slash is still pushed; substr at size() is valid.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(pos));
      break;
    }
    out.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return out;
}

}  // namespace

// An absent name gives an empty string. match refuses empty values, so the two cannot be confused
// in its results.
std::string RouteMatch::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) {
      return value;
    }
  }
  return {};
}

std::expected<OperationTable, std::string> OperationTable::parse(std::string_view json) {
  // The false turns exceptions off: bad text comes back as a discarded value, tested first below.
  auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.contains("operations") || !doc["operations"].is_array()) {
    return std::unexpected("the operation table is not valid JSON with an operations array");
  }
  OperationTable table;
  for (const auto& entry : doc["operations"]) {
    Operation op;
    op.name = entry.value("name", "");
    op.id = entry.value("id", "");
    op.group = entry.value("group", "");
    op.summary = entry.value("summary", "");
    op.module = entry.value("module", "");
    op.method = entry.value("method", "");
    op.path = entry.value("path", "");
    if (op.name.empty() || op.id.empty()) {
      return std::unexpected("an operation lacks its name or id");
    }
    // An entry without "access" needs a sign-in; opening one takes an explicit "public".
    std::string access = entry.value("access", "signed-in");
    if (access != "public" && access != "signed-in") {
      return std::unexpected("operation " + op.id + " has an unknown access \"" + access + "\"");
    }
    op.is_public = access == "public";
    if (entry.contains("permissions")) {
      const auto& codes = entry["permissions"];
      // An empty stored list means every signed-in operator, so an entry that wants this leaves
      // the key out.
      if (!codes.is_array() || codes.empty() || op.is_public) {
        return std::unexpected("operation " + op.id +
                               " needs a non-empty permissions list, and no public access");
      }
      for (const auto& code : codes) {
        if (!code.is_string() || code.get<std::string>().empty())
          return std::unexpected("operation " + op.id + " has a permission that is not text");
        op.permissions.push_back(code.get<std::string>());
      }
    }
    std::string audit = entry.value("audit", "");
    if (!audit.empty() && audit != "exempt") {
      return std::unexpected("operation " + op.id + " has an unknown audit mark");
    }
    op.audit_exempt = audit == "exempt";
    if (entry.contains("maxBodyMiB")) {
      const auto& mib = entry["maxBodyMiB"];
      if (!mib.is_number_unsigned() || mib.get<uint64_t>() == 0 || mib.get<uint64_t>() > 1024 ||
          op.method == "GET") {
        return std::unexpected("operation " + op.id +
                               " needs a maxBodyMiB from 1 to 1024, and a method with a body");
      }
      // MiB to bytes: 10 gives 10,485,760, and the limit of 1024 gives 2^30, which fits a 32-bit
      // size_t.
      op.max_body_bytes = static_cast<size_t>(mib.get<uint64_t>()) << 20;
    }
    if (entry.contains("bodyFileSeconds")) {
      const auto& seconds = entry["bodyFileSeconds"];
      if (!seconds.is_number_unsigned() || seconds.get<uint64_t>() == 0 ||
          seconds.get<uint64_t>() > 3600 || op.max_body_bytes == 0) {
        return std::unexpected("operation " + op.id +
                               " needs a bodyFileSeconds from 1 to 3600, and a maxBodyMiB");
      }
      op.body_file_seconds = static_cast<int64_t>(seconds.get<uint64_t>());
    }
    if (!op.path.empty()) {
      // split_path skips the first character unread, so "orders" would be stored as "rders".
      if (op.path.front() != '/') {
        return std::unexpected("operation " + op.id + " has a path that is not absolute");
      }
      for (auto segment : split_path(op.path)) {
        op.segments.emplace_back(segment);
      }
    }
    if (table.by_id_.contains(op.id)) {
      return std::unexpected("operation id " + op.id + " appears twice");
    }
    // The index is taken before the push, and op.id is read before op is moved from.
    table.by_id_.emplace(op.id, table.operations_.size());
    table.operations_.push_back(std::move(op));
  }
  return table;
}

const OperationTable& OperationTable::builtin() {
  static const OperationTable table = [] {
    auto parsed = parse(kOperationTableJson);
    if (!parsed) {
      std::fprintf(stderr, "quvo-admin-server: %s\n", parsed.error().c_str());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return table;
}

std::expected<RouteMatch, RouteMiss> OperationTable::match(std::string_view method,
                                                           std::string_view path) const {
  auto parts = split_path(path);
  const Operation* best = nullptr;
  int best_literals = -1;
  bool path_known = false;
  PathParams best_params;
  for (const auto& op : operations_) {
    if (op.segments.size() != parts.size()) {
      continue;
    }
    int literals = 0;
    PathParams params;
    bool matched = true;
    for (size_t i = 0; i < parts.size() && matched; ++i) {
      const std::string& segment = op.segments[i];
      if (!segment.empty() && segment.front() == ':') {
        // Decoding follows the split, so "%2F" stays inside one value. A bad escape or empty value
        // rules out this template, and the others are still tried.
        auto decoded = url_decode(parts[i], false);
        if (!decoded || decoded->empty()) {
          matched = false;
        } else {
          params.emplace_back(segment.substr(1), std::move(*decoded));
        }
      } else if (segment == parts[i]) {
        ++literals;
      } else {
        matched = false;
      }
    }
    if (!matched) {
      continue;
    }
    // Set before the method test, so a path known under another method gives kWrongMethod.
    path_known = true;
    // More literal segments win: for /esports/v1/orders/export, the literal template scores 4 and
    // the one ending in :orderId scores 3. On a tie the earlier entry stays.
    if (op.method == method && literals > best_literals) {
      best = &op;
      best_literals = literals;
      best_params = std::move(params);
    }
  }
  if (best == nullptr) {
    return std::unexpected(path_known ? RouteMiss::kWrongMethod : RouteMiss::kNoPath);
  }
  return RouteMatch{best, std::move(best_params)};
}

const Operation* OperationTable::find(std::string_view id) const {
  auto it = by_id_.find(std::string(id));
  return it == by_id_.end() ? nullptr : &operations_[it->second];
}

}  // namespace quvo::server
