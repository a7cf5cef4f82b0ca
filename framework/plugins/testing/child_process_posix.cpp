/*
 * Starts test children with posix_spawn and collects their exit status with waitpid. The status is
 * stored on first sight, and poll(), wait() and kill() then answer from it.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "testing/child_process.h"

extern char** environ;

namespace quvo::plugins::testing {
namespace {

class PosixChild final : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  // A child still running is killed, so a failed test leaves no process behind.
  ~PosixChild() override {
    if (!status_) {
      kill();
    }
  }
  std::optional<int> poll() override {
    if (!status_) {
      int raw = 0;
      // Returns 0 while the child runs. A child can be reaped once, and its id may be reused
      // afterwards, so a known status is not asked for again.
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        // Death by a signal becomes 128 plus its number, so SIGKILL (9) gives 137.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      }
    }
    return status_;
  }
  int wait() override {
    if (!status_) {
      int raw = 0;
      ::waitpid(pid_, &raw, 0);
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return *status_;
  }
  void kill() override {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

 private:
  pid_t pid_;
  std::optional<int> status_;
};

}  // namespace

std::string folder_of_self() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

std::unique_ptr<ChildProcess> start_beside_self(const std::string& program,
                                                const std::vector<std::string>& arguments) {
  const std::string path = folder_of_self() + "/" + program;
  // argv points into these strings, so the vector must not change once the pointers are taken.
  std::vector<std::string> owned{path};
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : owned) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + path);
  }
  return std::make_unique<PosixChild>(pid);
}

}  // namespace quvo::plugins::testing
