// A raw body for unit tests: the given bytes in chunks of a fixed size, handed over at once on
// the thread that asks, optionally failing after them; records what the reader took.
#pragma once

#include <algorithm>
#include <atomic>

#include "framework/invoke.h"

namespace quvo::framework::testing {

class FakeBodyStream final : public BodyStream {
 public:
  FakeBodyStream(Bytes content, std::size_t chunk_size,
                 std::optional<std::uint64_t> declared = std::nullopt,
                 std::optional<std::string> failure = std::nullopt)
      : content_(std::move(content)),
        chunk_size_(chunk_size),
        declared_(declared),
        failure_(std::move(failure)) {}

  std::optional<std::uint64_t> declared_length() const override { return declared_; }
  void read(Chunk chunk, End end) override {
    started = true;
    for (std::size_t at = 0; at < content_.size(); at += chunk_size_) {
      const std::size_t n = std::min(chunk_size_, content_.size() - at);
      ++offered;
      if (!chunk(std::span<const std::uint8_t>(content_.data() + at, n))) {
        end(std::unexpected("the reading was stopped"));
        return;
      }
      taken += n;
    }
    if (failure_)
      end(std::unexpected(*failure_));
    else
      end({});
  }

  std::atomic<bool> started = false;
  std::atomic<std::size_t> offered = 0;  // chunks handed to the reader
  std::atomic<std::size_t> taken = 0;    // bytes the reader accepted

 private:
  Bytes content_;
  std::size_t chunk_size_;
  std::optional<std::uint64_t> declared_;
  std::optional<std::string> failure_;
};

}  // namespace quvo::framework::testing
