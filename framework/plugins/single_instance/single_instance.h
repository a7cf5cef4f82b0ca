// Keeps one running process per identifier and hands a later launch's arguments to it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "single_instance/hand_over_payload.h"

namespace quvo::plugins {

// Runs on the thread that owns the event loop (the thread that called acquire),
// once per hand-over; the sending process waits until it has returned.
using SecondInstanceCallback = std::function<void(const HandOver&)>;

class SingleInstanceGuard;

struct SingleInstanceOutcome {
  enum class Role {
    kPrimary,     // this process holds the instance; `guard` is set
    kHandedOver,  // the running process got the arguments: exit with status 0
    kRunOn,       // another process holds the lock but could not be reached: run as a second one
  };
  Role role = Role::kRunOn;
  std::unique_ptr<SingleInstanceGuard> guard;
};

// Windows: mutex "<id>-sim", hidden window class "<id>-sic" titled "<id>-siw",
// WM_COPYDATA 1542. Linux: a lock and a Unix socket in a private runtime folder.
std::expected<SingleInstanceOutcome, std::string> acquire_single_instance(
    const std::string& identifier, const HandOver& own_launch, SecondInstanceCallback callback);

// The process's own arguments and working directory, as the hand-over carries them.
HandOver current_launch();

// Holds the instance for the process's life; release() (or destruction) gives it
// up, which a restart does before it starts the new process.
class SingleInstanceGuard {
 public:
  virtual ~SingleInstanceGuard() = default;
  virtual void release() = 0;
};

}  // namespace quvo::plugins
