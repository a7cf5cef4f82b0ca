// The serialised reply of a dictionary batch, kept per set of codes. Every change to a
// dictionary or its items raises a counter in the database (by trigger, whichever code path
// made it), and a reply built under an older counter is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "api_error.h"
#include "database.h"

namespace quvo::server::configuration {

std::expected<void, std::string> create_dictionary_version(Database& db);
ApiResult<int64_t> dictionary_version(Database& db);
// The values of one dictionary, for checking an enum field against it (Reader::enumeration).
ApiResult<std::vector<std::string>> dictionary_values(Database& db, std::string_view code);

class DictionaryReplyCache {
 public:
  static constexpr size_t kMaxEntries = 64;  // sets of codes are the client's choice
  using Build = std::function<ApiResult<std::string>()>;

  // The reply for `key` as built under `version`; `build` runs only on a miss.
  ApiResult<std::shared_ptr<const std::string>> get(const std::string& key, int64_t version,
                                                    const Build& build);
  // The reply for `key` when one was built under `version`; never builds.
  std::shared_ptr<const std::string> find(const std::string& key, int64_t version);

 private:
  std::mutex mutex_;
  int64_t version_ = -1;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> entries_;
};

}  // namespace quvo::server::configuration
