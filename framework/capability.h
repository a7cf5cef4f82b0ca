// Which framework operations each window label may call.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quvo::framework {

// Operation ids are the invoke names of framework operations, e.g. "plugin:window|show".
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // labels, matched byte for byte
  std::set<std::string, std::less<>> operations;
};

class CapabilitySet {
 public:
  CapabilitySet() = default;
  explicit CapabilitySet(std::vector<Capability> capabilities)
      : capabilities_(std::move(capabilities)) {}

  bool allows(std::string_view label, std::string_view operation) const;
  // Every operation granted to `label`, for diagnostics and tests.
  std::set<std::string, std::less<>> operations_for(std::string_view label) const;
  const std::vector<Capability>& capabilities() const { return capabilities_; }

 private:
  std::vector<Capability> capabilities_;
};

}  // namespace quvo::framework
