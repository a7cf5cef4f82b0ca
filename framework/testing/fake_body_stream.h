// A raw body for unit tests: the given bytes in chunks of a fixed size, handed over at once on
// the thread that asks, optionally failing after them, or stalling like a page that stopped
// sending until the test lets its deadline pass; records what the reader took and asked.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "framework/invoke.h"

namespace quvo::framework::testing {

class FakeBodyStream final : public BodyStream {
 public:
  enum class After { end, stall };

  FakeBodyStream(Bytes content, std::size_t chunk_size,
                 std::optional<std::uint64_t> declared = std::nullopt,
                 std::optional<std::string> failure = std::nullopt, After after = After::end)
      : content_(std::move(content)),
        chunk_size_(chunk_size),
        declared_(declared),
        failure_(std::move(failure)),
        after_(after) {}

  std::optional<std::uint64_t> declared_length() const override { return declared_; }
  void read(Chunk chunk, End end, std::chrono::milliseconds within_limit) override {
    within = within_limit;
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
    if (after_ == After::stall) {
      std::lock_guard lock(mutex_);
      stalled_ = std::move(end);
      return;
    }
    if (failure_)
      end(std::unexpected(*failure_));
    else
      end({});
  }

  // True while a stalled body waits for its deadline.
  bool stalling() {
    std::lock_guard lock(mutex_);
    return stalled_ != nullptr;
  }
  // A stalled body's deadline passes: it ends as the backend ends it, and lets go of the reader.
  void expire() {
    End end;
    {
      std::lock_guard lock(mutex_);
      end = std::move(stalled_);
      stalled_ = nullptr;
    }
    if (end)
      end(std::unexpected("the body did not arrive in time"));
  }

  std::atomic<bool> started = false;
  std::atomic<std::size_t> offered = 0;  // chunks handed to the reader
  std::atomic<std::size_t> taken = 0;    // bytes the reader accepted
  std::chrono::milliseconds within{0};   // the deadline the reader asked for

 private:
  Bytes content_;
  std::size_t chunk_size_;
  std::optional<std::uint64_t> declared_;
  std::optional<std::string> failure_;
  After after_;
  std::mutex mutex_;
  End stalled_;
};

}  // namespace quvo::framework::testing
