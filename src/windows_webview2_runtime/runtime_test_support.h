// Test helpers for the runtime manager: a scratch folder, real links where the system can make
// them, a thread with a small stack, and a seam that forwards to the real one so that a test can
// replace single answers or fail single steps.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "runtime_fs.h"

namespace quvo::webview2::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A symbolic link at `link` to `target`. On Windows under Wine, which makes no links itself, the
// host makes it; false when no link could be made.
bool make_symlink(const fs::path& target, const fs::path& link);

// Removes a scratch tree, links included, never what they point to; errors are ignored.
void remove_tree(const fs::path& path);

// Runs `body` on a thread with a stack of `stack_bytes`, and waits for it.
void run_on_small_stack(std::size_t stack_bytes, const std::function<void()>& body);

void write_text(const fs::path& path, std::string_view text);
std::string read_text(const fs::path& path);
bool exists(const fs::path& path);  // never follows a link

class ProxyFileSystem : public FileSystem {
 public:
  explicit ProxyFileSystem(FileSystem& real = system_file_system()) : real_(real) {}

  FsResult<EntryStatus> status(const fs::path& p) override { return real_.status(p); }
  FsResult<fs::path> canonical(const fs::path& p) override { return real_.canonical(p); }
  FsResult<void> create_directory(const fs::path& p) override { return real_.create_directory(p); }
  FsResult<std::vector<fs::path>> list_directory(const fs::path& p) override {
    return real_.list_directory(p);
  }
  FsResult<void> write_new_file(const fs::path& p, std::string_view bytes) override {
    return real_.write_new_file(p, bytes);
  }
  FsResult<void> flush_directory(const fs::path& p) override { return real_.flush_directory(p); }
  FsResult<std::string> read_file(const fs::path& p, std::size_t max) override {
    return real_.read_file(p, max);
  }
  FsResult<void> read_pieces(const fs::path& p, std::size_t piece, const PieceSink& sink) override {
    return real_.read_pieces(p, piece, sink);
  }
  FsResult<std::unique_ptr<NewFile>> create_new_file(const fs::path& p) override {
    return real_.create_new_file(p);
  }
  FsResult<void> copy_file(const fs::path& from, const fs::path& to) override {
    return real_.copy_file(from, to);
  }
  FsResult<void> remove(const fs::path& p) override { return real_.remove(p); }
  FsResult<void> rename(const fs::path& from, const fs::path& to) override {
    return real_.rename(from, to);
  }
  std::chrono::system_clock::time_point now() override { return real_.now(); }
  std::uint32_t process_id() override { return real_.process_id(); }

 protected:
  FileSystem& real_;
};

}  // namespace quvo::webview2::testing
