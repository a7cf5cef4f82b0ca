// The deterministic demo world: one seeded random source and the fixed clock every domain's
// part of the world draws from, so every run builds the same records.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "database.h"

namespace quvo::server {

// splitmix64: the same seed gives the same demo data on every machine.
struct DemoRandom {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  template <typename Items>
  const auto& pick(const Items& items) {
    return items[static_cast<size_t>(below(static_cast<int>(std::size(items))))];
  }
};

struct DemoWorld {
  static constexpr uint64_t kSeed = 20261215;
  // Records are dated before this fixed day (2025-12-15T00:00:00Z).
  static constexpr int64_t kBaseMs = 1'765'756'800'000;

  DemoRandom random{kSeed};
  // Each active demo administrator signs in with a password of its own, by email.
  std::map<std::string, std::string, std::less<>> password_hashes;
  // Administrators who already have a payment password, by email: its argon2id hash.
  std::map<std::string, std::string, std::less<>> payment_password_hashes;
  int order_count = 240;
  // Where the seed may store its demo files; empty when it has no data folder.
  std::string data_dir;

  // A Chinese personal name, such as "林晓雨".
  std::string person_name();
  // A plausible mainland mobile number.
  std::string phone();
  int64_t days_ago(int max_days);
  // A version-4 style UUID drawn from the seed, so document ids repeat between runs too.
  std::string document_id();
};

// "V100001" and the like.
std::string numbered(std::string_view prefix, int64_t number);

using DemoStep = std::expected<void, std::string>;

// Runs a prepared insert and makes it ready for the next row.
DemoStep run_and_reset(std::expected<Statement, std::string>& stmt);

}  // namespace quvo::server
