// The admin API's operations (name, id, method, path template) and the router over them.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quvo::server {

struct Operation {
  std::string name;
  std::string id;
  std::string group;
  std::string summary;  // Chinese, for the operators' policy list
  std::string module;   // Chinese module name
  std::string method;
  std::string path;  // template such as "/esports/v1/orders/:orderId"
  std::vector<std::string> segments;
  bool is_public = false;  // no sign-in needed
  // Any one of these grants the call; empty: every signed-in operator (the handler may check
  // a finer code, such as a configuration domain's).
  std::vector<std::string> permissions;
  bool audit_exempt = false;  // writes that leave no audit entry (sign-in, read marks...)
  // Largest request body, known before the body is read; 0: the server's default bound.
  // Set in whole MiB ("maxBodyMiB") for uploads that need more than the default.
  size_t max_body_bytes = 0;
  // Nonzero ("bodyFileSeconds"): the body is taken into a file, not memory, within this many
  // seconds, and takes no share of the upload memory.
  int64_t body_file_seconds = 0;
};

using PathParams = std::vector<std::pair<std::string, std::string>>;

struct RouteMatch {
  const Operation* operation = nullptr;
  PathParams params;
  std::string param(std::string_view name) const;
};

enum class RouteMiss { kNoPath, kWrongMethod };

class OperationTable {
 public:
  static std::expected<OperationTable, std::string> parse(std::string_view json);
  // The table compiled in from api/operations.json.
  static const OperationTable& builtin();

  std::expected<RouteMatch, RouteMiss> match(std::string_view method, std::string_view path) const;
  const Operation* find(std::string_view id) const;
  const std::vector<Operation>& operations() const { return operations_; }

 private:
  std::vector<Operation> operations_;
  std::unordered_map<std::string, size_t> by_id_;
};

}  // namespace quvo::server
