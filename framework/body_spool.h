// Large raw bodies kept in an unnamed temporary file instead of memory: a command that takes one
// reads it back in pieces while it sends it on.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "framework/invoke.h"

namespace quvo::framework {

class SpooledBody {
 public:
  std::uint64_t size() const { return size_; }
  // Copies the bytes from `offset` on into `into`: how many (0 only at the end), or nothing when
  // the file cannot be read. One reader at a time.
  std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into);

 private:
  friend class Spooler;
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  std::uint64_t size_ = 0;
};

enum class SpoolFailure {
  too_large,   // more than the limit, declared or sent
  unreadable,  // the stream failed, or was not whole in time
  no_file,     // the temporary file could not be made or written
};

// Reads `stream` into a new temporary file, stopping as soon as the body passes `max_bytes` (or
// declares more, before reading anything) or is not whole `within` the call. `done` runs once,
// where the stream ends; the file goes away with the last reference to it.
void spool_body(
    BodyStream& stream, std::uint64_t max_bytes, std::chrono::milliseconds within,
    std::function<void(std::expected<std::shared_ptr<SpooledBody>, SpoolFailure>)> done);

}  // namespace quvo::framework
