/*
 * Answers what a window label may call by scanning the capabilities, either for one operation or
 * for the union of all grants. A label that no capability lists is granted nothing.
 */
#include "framework/capability.h"

#include <algorithm>

namespace quvo::framework {

bool CapabilitySet::allows(std::string_view label, std::string_view operation) const {
  return std::ranges::any_of(capabilities_, [&](const Capability& capability) {
    // Both must match within the same capability; a label from one and an operation from another
    // do not combine.
    return std::ranges::find(capability.windows, label) != capability.windows.end() &&
           capability.operations.contains(operation);
  });
}

std::set<std::string, std::less<>> CapabilitySet::operations_for(std::string_view label) const {
  std::set<std::string, std::less<>> result;
  for (const auto& capability : capabilities_) {
    if (std::ranges::find(capability.windows, label) != capability.windows.end()) {
      result.insert(capability.operations.begin(), capability.operations.end());
    }
  }
  return result;
}

}  // namespace quvo::framework
