// The seams beside the file system that the runtime manager needs from the platform: the
// process environment, whether a process still runs, starting a system tool and SHA-256. Each
// has the platform's implementation and can be replaced in tests.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime_fs.h"

namespace quvo::webview2 {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value as the platform holds it (an empty value is a value); nothing when unset.
  virtual std::optional<fs::path> get(std::string_view name) = 0;
  virtual void set(std::string_view name, const fs::path& value) = 0;
  virtual void remove(std::string_view name) = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Windows: the process can be opened for limited query access. POSIX: id 0 and ids beyond
  // pid_t are never alive, so no process group is ever asked about.
  virtual bool is_alive(std::uint32_t pid) = 0;
};

class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // Starts `program` by its full path with `arguments` (each arrives as one argument, spaces
  // and all) and waits for it; its exit code, or why it could not be started.
  virtual std::expected<std::uint32_t, std::string> run(const fs::path& program,
                                                        const std::vector<fs::path>& arguments) = 0;
};

Environment& system_environment();
Processes& system_processes();
ToolRunner& system_tool_runner();

// A tool of the system folder by its full path ("C:\Windows\system32\expand.exe"), so that a
// file of the same name in the program's or the working folder never runs in its place.
std::expected<fs::path, std::string> system_tool_path(std::string_view file_name);

// Streaming SHA-256 (BCrypt on Windows, OpenSSL elsewhere).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const char> bytes);
  // The digest as 64 lowercase hexadecimal characters; the hash cannot be fed afterwards.
  std::expected<std::string, std::string> finish_hex();

 private:
  struct State;
  State* state_;
};

// Names the calling thread where the platform can (debuggers and crash reports show it).
void name_current_thread(std::string_view name);

// Bytes as lowercase hexadecimal.
std::string hex_lower(std::span<const unsigned char> bytes);

// The command line that hands each argument over whole (the rules CommandLineToArgvW reads).
std::wstring windows_command_line(const std::vector<std::wstring>& words);

}  // namespace quvo::webview2
