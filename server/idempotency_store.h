// Remembers write requests by key, actor and operation, so a repeated command replays its
// first reply instead of running twice.
#pragma once

#include <string>

#include "api_error.h"
#include "database.h"

namespace quvo::server {

struct StoredReply {
  int status = 0;
  std::string body;
};

enum class IdempotencyState { kStarted, kReplay, kBodyMismatch, kInProgress };

struct IdempotencyClaim {
  IdempotencyState state = IdempotencyState::kStarted;
  StoredReply reply;  // for kReplay
};

class IdempotencyStore {
 public:
  // A claim left running longer than this (a crashed request) may be taken over.
  static constexpr int64_t kStaleRunningMs = 120'000;
  static constexpr int64_t kRetentionMs = 24LL * 3600 * 1000;

  ApiResult<IdempotencyClaim> claim(Database& db, const std::string& actor,
                                    const std::string& operation_id, const std::string& key,
                                    const std::string& request_hash);
  std::expected<void, std::string> complete(Database& db, const std::string& actor,
                                            const std::string& operation_id, const std::string& key,
                                            const StoredReply& reply);
  // Forgets a claim whose outcome must not be replayed (server errors, refusals).
  std::expected<void, std::string> release(Database& db, const std::string& actor,
                                           const std::string& operation_id, const std::string& key);
  std::expected<void, std::string> prune(Database& db);
};

}  // namespace quvo::server
