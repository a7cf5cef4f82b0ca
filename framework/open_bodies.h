// The chunked bodies pages have announced with their calls and not yet finished, by calling
// label and the page's id. Each has one lifetime from its announcement, read or not: past it
// the body fails and lets go of what waits, and its id is remembered as dropped for one more
// lifetime so a late chunk is told so at once. A page that stops sending holds nothing for good.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/invoke.h"

namespace quvo::framework {

// Longer than any reader's own limit to take a body (at most `kBodyArrivalLimit`), so a body
// being read fails by its reader's deadline first; this one ends the bodies nobody reads.
inline constexpr std::chrono::milliseconds kOpenBodyLifetime =
    kBodyArrivalLimit + std::chrono::seconds(5);

class OpenBodies {
 public:
  class Body {
   public:
    virtual ~Body() = default;
    // The lifetime is over: the reading fails (now, or as soon as it starts) and the chunks
    // that wait are refused.
    virtual void expire() = 0;
  };

  // One-shot timers of the loop the bodies live on: `start` runs `fire` once after the delay
  // and returns its handle; `cancel` stops one that has not fired.
  struct Timers {
    std::function<std::uint64_t(std::chrono::milliseconds, std::function<void()>)> start;
    std::function<void(std::uint64_t)> cancel;
  };

  enum class Found { open, dropped, unknown };
  struct Lookup {
    Found found = Found::unknown;
    std::shared_ptr<Body> body;  // set when open
  };

  OpenBodies(std::chrono::milliseconds lifetime, Timers timers);
  ~OpenBodies();
  OpenBodies(const OpenBodies&) = delete;
  OpenBodies& operator=(const OpenBodies&) = delete;

  // False when a body still open holds the key. The entry holds the body weakly: the call that
  // took it owns it.
  bool add(const std::string& key, std::weak_ptr<Body> body);
  Lookup find(const std::string& key) const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::weak_ptr<Body> body;
    bool dropped = false;
    std::uint64_t timer = 0;
  };
  void arm(const std::string& key, Entry& entry);
  void lapse(const std::string& key, std::uint64_t timer);

  std::chrono::milliseconds lifetime_;
  Timers timers_;
  std::map<std::string, Entry> entries_;
};

}  // namespace quvo::framework
