// A small world for the decision, promotion and repair tests: a local application-data folder
// with spaces in its name, the tests' own pinned metadata over a runtime of a few bytes, a fixed
// process id and clock, and stand-ins for the environment and process liveness.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime_files.h"
#include "runtime_metadata_fixture.h"
#include "runtime_selection.h"
#include "runtime_test_support.h"

namespace quvo::webview2::testing {

inline constexpr std::string_view pinned_version = fixture_version;
inline constexpr std::uint32_t own_pid = 4242;
inline constexpr std::uint64_t world_now_ms = 1'700'000'000'123;

// The runtime's files: name and content, the largest first.
struct RuntimeFile {
  std::string path;
  std::string content;
};
std::vector<RuntimeFile> runtime_files();

std::string sha256_hex(std::string_view bytes);

class WorldFileSystem : public ProxyFileSystem {
 public:
  std::chrono::system_clock::time_point now() override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms));
  }
  std::uint32_t process_id() override { return pid; }
  FsResult<void> read_pieces(const fs::path& p, std::size_t piece, const PieceSink& sink) override {
    hashed.push_back(p.filename().string());
    return ProxyFileSystem::read_pieces(p, piece, sink);
  }
  std::uint64_t now_ms = world_now_ms;
  std::uint32_t pid = own_pid;
  std::vector<std::string> hashed;  // file names read whole, in order
};

class FakeEnvironment final : public Environment {
 public:
  std::optional<fs::path> get(std::string_view name) override {
    auto it = values.find(std::string(name));
    return it == values.end() ? std::nullopt : std::optional(it->second);
  }
  void set(std::string_view name, const fs::path& value) override {
    values[std::string(name)] = value;
  }
  void remove(std::string_view name) override { values.erase(std::string(name)); }
  std::map<std::string, fs::path> values;
};

class FakeProcesses final : public Processes {
 public:
  bool is_alive(std::uint32_t pid) override { return alive.contains(pid); }
  std::set<std::uint32_t> alive;
};

class RuntimeWorld {
 public:
  RuntimeWorld();

  // The metadata document the tests pin; `archive_sha256` and `archive_size` describe the
  // archive the repair tests serve.
  std::string metadata_document() const;
  RuntimeMetadata metadata() const;
  RuntimeContext context() const;
  const fs::path& local_app_data() const { return local_app_data_; }
  fs::path root() const;
  fs::path versions() const { return root() / "versions"; }

  // A good copy of the pinned runtime in versions/<folder>/runtime (the manifest names
  // `version`, so a folder of another name fails verification).
  void install(std::string_view folder = pinned_version, std::string_view version = pinned_version);
  fs::path runtime_dir(std::string_view folder = pinned_version) const;

  void write_state(const nlohmann::ordered_json& fields);
  void write_marker(std::string_view version);
  RuntimeState state() const;
  bool has_marker() const;

  RuntimeServices services();

  WorldFileSystem files;
  FakeEnvironment environment;
  FakeProcesses processes;
  std::vector<std::string> printed;
  int repairs_started = 0;
  std::string archive_sha256 = std::string(64, 'a');
  std::uint64_t archive_size = 307241094;
  std::string url;

 private:
  ScratchDir scratch_;
  fs::path local_app_data_;
};

}  // namespace quvo::webview2::testing
