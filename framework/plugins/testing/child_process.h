// Test helper: starts a program found beside the test executable and waits for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quvo::plugins::testing {

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Exit status once ended; nullopt while running.
  virtual std::optional<int> poll() = 0;
  virtual int wait() = 0;
  virtual void kill() = 0;
};

// `program` is a file name in the test executable's own folder.
std::unique_ptr<ChildProcess> start_beside_self(const std::string& program,
                                                const std::vector<std::string>& arguments);

std::string folder_of_self();

}  // namespace quvo::plugins::testing
