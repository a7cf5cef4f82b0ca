// The platform seams over POSIX, for the portable tests; the Linux shell never calls them.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "runtime_system.h"

extern char** environ;

namespace quvo::webview2 {
namespace {

class PosixEnvironment final : public Environment {
 public:
  std::optional<fs::path> get(std::string_view name) override {
    // A string_view need not end in a zero byte, which getenv requires, so the name is copied
    // first.
    const char* value = std::getenv(std::string(name).c_str());
    // A variable set to nothing yields a pointer to "", and so an empty path; only an unset one
    // yields null.
    if (value == nullptr) {
      return std::nullopt;
    }
    return fs::path(value);
  }
  void set(std::string_view name, const fs::path& value) override {
    ::setenv(std::string(name).c_str(), value.c_str(), 1);
  }
  void remove(std::string_view name) override { ::unsetenv(std::string(name).c_str()); }
};

class PosixProcesses final : public Processes {
 public:
  bool is_alive(std::uint32_t pid) override {
    // kill(0, 0) asks about the own process group and a wrapped id about another group.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
      return false;
    }
    // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists
    // but may not be signalled, so it counts as alive.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  }
};

class PosixToolRunner final : public ToolRunner {
 public:
  std::expected<std::uint32_t, std::string> run(const fs::path& program,
                                                const std::vector<fs::path>& arguments) override {
    // Owns the text that argv points into, so it must stay unchanged from the moment the pointers
    // are taken until the spawn.
    std::vector<std::string> words{program.native()};
    for (const fs::path& argument : arguments) {
      words.push_back(argument.native());
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    // The spawn finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns its error number instead of setting errno, and takes the path as given
    // without searching PATH.
    if (const int error =
            ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
        error != 0) {
      return std::unexpected(std::generic_category().message(error));
    }
    int status = 0;
    // A signal handled by this process can interrupt the wait; without the retry the child would
    // be left unreaped and its exit code lost.
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) {
        return std::unexpected(std::generic_category().message(errno));
      }
    }
    if (WIFEXITED(status)) {
      return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    // A tool ended by a signal has no exit code. The top bit keeps it apart from the codes 0 to
    // 255: signal 9 gives 0x80000009.
    return 0x8000'0000u | static_cast<std::uint32_t>(WTERMSIG(status));
  }
};

}  // namespace

Environment& system_environment() {
  static PosixEnvironment environment;
  return environment;
}

Processes& system_processes() {
  static PosixProcesses processes;
  return processes;
}

ToolRunner& system_tool_runner() {
  static PosixToolRunner runner;
  return runner;
}

void name_current_thread(std::string_view name) {
  // Linux keeps 15 bytes of a thread's name.
  ::pthread_setname_np(::pthread_self(), std::string(name.substr(0, 15)).c_str());
}

std::expected<fs::path, std::string> system_tool_path(std::string_view file_name) {
  return fs::path("/usr/bin") / fs::path(std::string(file_name));
}

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool failed = false;
};

Sha256::Sha256() : state_(new State) {
  state_->context = EVP_MD_CTX_new();
  // The null test comes first, so a context that could not be allocated is never initialised.
  state_->failed =
      state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() {
  // Freeing a null context does nothing, so a failed constructor needs no case of its own.
  EVP_MD_CTX_free(state_->context);
  delete state_;
}

void Sha256::update(std::span<const char> bytes) {
  // A failure sticks: later pieces are dropped silently and the error appears only in finish_hex.
  if (!state_->failed && EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) {
    state_->failed = true;
  }
}

std::expected<std::string, std::string> Sha256::finish_hex() {
  unsigned char digest[32];
  unsigned int length = 0;
  if (state_->failed || EVP_DigestFinal_ex(state_->context, digest, &length) != 1 ||
      length != sizeof digest) {
    state_->failed = true;
    return std::unexpected("SHA-256 is unavailable");
  }
  // A finalised context takes no more data. With the flag set, a later update does nothing and a
  // second finish_hex returns the error.
  state_->failed = true;  // finished
  return hex_lower(digest);
}

}  // namespace quvo::webview2
