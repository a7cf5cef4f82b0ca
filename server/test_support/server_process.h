// Starts the real server binary on free loopback ports with a temporary data folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quvo::server::testing {

struct ServerOptions {
  bool seed_demo = true;
  std::string admin_password = "Demo-Passw0rd";
  std::vector<std::string> extra_args;
  std::string data_dir;     // empty: a fresh temporary folder, removed afterwards
  int open_file_limit = 0;  // RLIMIT_NOFILE of the server; 0 leaves it alone
  std::string stderr_path;  // empty: the server's standard error stays the test's
};

class ServerProcess {
 public:
  // Fails the calling test (and returns null) when the server does not come up.
  static std::unique_ptr<ServerProcess> start(const ServerOptions& options = {});
  ~ServerProcess();

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  uint16_t tls_port() const { return tls_port_; }
  // The material object store's port; 0 when it was turned off.
  uint16_t store_port() const { return store_port_; }
  const std::string& data_dir() const { return data_dir_; }
  // Stops the server with `signal` and returns its exit status (-1 when killed by a signal).
  int stop(int signal = 15 /* SIGTERM */);

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  uint16_t tls_port_ = 0;
  uint16_t store_port_ = 0;
  std::string data_dir_;
  bool owns_data_dir_ = false;
};

std::string make_temp_dir();
void remove_tree(const std::string& path);

}  // namespace quvo::server::testing
