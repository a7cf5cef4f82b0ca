/*
 * Runs the server binary as a child process and learns its ports from what it prints. start()
 * first fills the data folder, for a plain demo start from a template that demo_template() makes
 * by calling start() once itself, and puts a cached RSA key in place. It then forks and returns
 * only when the HTTP and HTTPS ports are known. The destructor stops the child before it removes a
 * folder that start() made.
 */
#include "test_support/server_process.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "private_file.h"

namespace quvo::server::testing {

std::string make_temp_dir() {
  // mkdtemp writes the final name over the X's, so it needs a string it can change.
  std::string pattern = "/tmp/quvo-server-test-XXXXXX";
  char* made = ::mkdtemp(pattern.data());
  return made != nullptr ? std::string(made) : std::string();
}

// Entries are removed before the folder that holds them, and symbolic links are removed without
// being followed. The empty path that a failed make_temp_dir() returns is ignored.
void remove_tree(const std::string& path) {
  if (path.empty())
    return;
  ::nftw(
      path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); },
      16, FTW_DEPTH | FTW_PHYS);
}

namespace {

constexpr const char* kDefaultAdminPassword = "Demo-Passw0rd";

// Only a plain demo start can begin from the shared seeded folder: another password or any
// seed flag would have seeded something else.
bool plain_demo_start(const ServerOptions& options) {
  // The data_dir test also ends a recursion: demo_template() calls start() with a folder of its
  // own, which must seed for real and not ask for the template again.
  if (!options.seed_demo || !options.data_dir.empty() ||
      options.admin_password != kDefaultAdminPassword)
    return false;
  for (const auto& arg : options.extra_args)
    if (arg.starts_with("--seed"))
      return false;
  return true;
}

// Seeding the demo world takes many seconds under the sanitizers, and most tests start from it:
// it is seeded once per server binary into a folder beside the key cache, which later starts
// copy. The binary's size and time name the folder, so a rebuilt server seeds again.
std::string demo_template() {
  namespace fs = std::filesystem;
  struct stat binary {};
  if (::stat(QUVO_SERVER_BINARY, &binary) != 0)
    return {};
  const fs::path cache_dir = fs::path(QUVO_SERVER_TEST_KEY_CACHE).parent_path();
  const std::string name = "demo-template-" + std::to_string(binary.st_size) + "-" +
                           std::to_string(binary.st_mtim.tv_sec) + "." +
                           std::to_string(binary.st_mtim.tv_nsec);
  const fs::path folder = cache_dir / name;
  std::error_code ec;
  // Needs no lock, since a folder gets this name only after its seeding is complete.
  if (fs::exists(folder / "quvo-admin.sqlite3", ec))
    return folder.string();
  // Parallel test processes wait for the one that seeds.
  int lock = ::open((cache_dir / "demo-template.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0)
    return {};
  // Closing the descriptor also releases the lock, on each way out of the function.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  if (::flock(lock, LOCK_EX) != 0)
    return {};
  // Another process may have finished seeding while this one waited for the lock.
  if (fs::exists(folder / "quvo-admin.sqlite3", ec))
    return folder.string();
  // Clears templates of earlier builds and half-seeded leftovers. The lock file survives because
  // its name goes on with a dot, not a dash.
  for (const auto& entry : fs::directory_iterator(cache_dir, ec))
    if (entry.path().filename().string().starts_with("demo-template-"))
      fs::remove_all(entry.path(), ec);
  const fs::path seeding = cache_dir / (name + ".seeding");
  fs::create_directories(seeding, ec);
  ServerOptions options;
  options.data_dir = seeding.string();
  auto server = ServerProcess::start(options);
  // Only a server that exited with status 0 leaves a folder fit to be copied; stop() gives -1 if a
  // signal killed it.
  if (!server || server->stop() != 0) {
    fs::remove_all(seeding, ec);
    return {};
  }
  // Publishes the finished folder in one step within the same directory, so the check without a
  // lock never sees a partial one.
  fs::rename(seeding, folder, ec);
  return ec ? std::string() : folder.string();
}

}  // namespace

std::unique_ptr<ServerProcess> ServerProcess::start(const ServerOptions& options) {
  std::string seeded;
  if (plain_demo_start(options)) {
    seeded = demo_template();
    if (seeded.empty()) {
      ADD_FAILURE() << "the seeded demo folder could not be made";
      return nullptr;
    }
  }
  // Made before anything can fail, so an early return below also stops the child, if there is one,
  // and removes the temporary folder.
  auto process = std::unique_ptr<ServerProcess>(new ServerProcess());
  process->data_dir_ = options.data_dir;
  if (process->data_dir_.empty()) {
    process->data_dir_ = make_temp_dir();
    process->owns_data_dir_ = true;
  }
  if (!seeded.empty()) {
    std::error_code ec;
    std::filesystem::copy(seeded, process->data_dir_,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing,
                          ec);
    if (ec) {
      ADD_FAILURE() << "copying the seeded demo folder: " << ec.message();
      return nullptr;
    }
  }
  // Making an RSA key takes seconds under the sanitizers; tests share one made earlier.
  const std::string cache = std::string(QUVO_SERVER_TEST_KEY_CACHE);
  const std::string key_path = process->data_dir_ + "/api-encryption-key.pem";
  // Stays false when the folder already has a key or no cached one could be put there. The key
  // found after startup is then written to the cache.
  bool cached = false;
  if (!file_exists(key_path)) {
    if (auto key = read_file(cache))
      cached = write_private_file(key_path, *key).has_value();
  }
  // Port 0 lets the system choose free ports, so test processes can run side by side; the real
  // numbers are read from the output.
  std::vector<std::string> args = {
      QUVO_SERVER_BINARY, "--listen", "127.0.0.1:0",      "--tls-listen",
      "127.0.0.1:0",      "--data",   process->data_dir_, "--object-store-listen",
      "127.0.0.1:0"};
  if (options.seed_demo) {
    args.insert(args.end(), {"--seed", "demo", "--admin-password", options.admin_password});
  }
  // Every write a test makes is held to leaving its audit entry, and every error it meets to
  // coming from the error catalogue.
  args.push_back("--verify-audit");
  args.push_back("--verify-errors");
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

  int out[2];
  // Close-on-exec keeps both pipe ends out of the server, except for the copy that dup2 makes as
  // its standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return nullptr;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    // A test that dies must not leave its server behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Set between fork and exec, so it limits the server and not the test process.
    if (options.open_file_limit > 0) {
      rlimit limit{static_cast<rlim_t>(options.open_file_limit),
                   static_cast<rlim_t>(options.open_file_limit)};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::dup2(out[1], STDOUT_FILENO);
    if (!options.stderr_path.empty()) {
      int err = ::open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0)
        ::dup2(err, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  process->pid_ = pid;
  std::string output;
  // One limit for the whole start, however many reads it takes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto port_after = [&](const char* marker) -> uint16_t {
    auto pos = output.find(marker);
    if (pos == std::string::npos)
      return 0;
    auto end = output.find('\n', pos);
    if (end == std::string::npos)
      return 0;
    auto colon = output.rfind(':', end);
    return static_cast<uint16_t>(std::atoi(output.substr(colon + 1, end - colon - 1).c_str()));
  };
  while (process->port_ == 0 || process->tls_port_ == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    pollfd fd{out[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
      break;
    char buffer[512];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // Zero means that the server closed its output, for example by exiting early. It is seen only
    // because the parent has closed its own writing end.
    if (n <= 0)
      break;
    output.append(buffer, static_cast<size_t>(n));
    process->port_ = port_after("listening on http://");
    process->tls_port_ = port_after("listening on https://");
    // Not waited for, as the store may be turned off: the port is found only if its line was read
    // by the time both others are known.
    process->store_port_ = port_after("object store on http://");
  }
  ::close(out[0]);
  if (process->port_ == 0 || process->tls_port_ == 0) {
    ADD_FAILURE() << "the server did not start; its output:\n" << output;
    return nullptr;
  }
  if (!cached) {
    if (auto key = read_file(key_path))
      (void)write_private_file(cache, *key);
  }
  return process;
}

int ServerProcess::stop(int signal) {
  // A second call, such as the destructor's after a test's own stop, must not signal a process id
  // that may belong to another process by now.
  if (pid_ <= 0)
    return -1;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServerProcess::~ServerProcess() {
  // Comes first, so the server no longer writes to the folder while it is removed.
  stop();
  if (owns_data_dir_)
    remove_tree(data_dir_);
}

}  // namespace quvo::server::testing
