// The file-system seam under the runtime manager: Win32 over the wide API on Windows (paths of
// any length), POSIX elsewhere, and replaceable in tests to inject faults and foreign answers.
//
// Nothing here follows a link unless it says so: the managed tree is handed to the browser
// engine, so a planted link must be seen, never walked through.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quvo::webview2 {

namespace fs = std::filesystem;

enum class FsErrorKind { not_found, already_exists, invalid_data, invalid_input, other };

// A failure: its kind, and the system's text ("message (error N)") or ours.
struct FsError {
  FsErrorKind kind = FsErrorKind::other;
  std::string text;
};

template <class T>
using FsResult = std::expected<T, FsError>;

inline std::unexpected<FsError> invalid_data(std::string text) {
  return std::unexpected(FsError{FsErrorKind::invalid_data, std::move(text)});
}

// An entry's own kind. On Windows a link is a reparse point whose tag is a name surrogate
// (symbolic links, junctions); any other reparse point is a plain reparse point. On POSIX a
// symbolic link is a link and nothing is a reparse point.
enum class EntryKind { missing, file, directory, link, reparse_point };

struct EntryStatus {
  EntryKind kind = EntryKind::missing;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point last_write{};
};

// A file being written piece by piece (the runtime download): created new, never through a link.
class NewFile {
 public:
  virtual ~NewFile() = default;
  virtual FsResult<void> append(std::string_view bytes) = 0;
  // Flushes the file to disk and closes it.
  virtual FsResult<void> finish() = 0;
};

// Receives one piece of a file being read.
using PieceSink = std::function<void(std::span<const char> piece)>;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The entry itself, never what a link points to; a missing entry is a kind, not an error.
  virtual FsResult<EntryStatus> status(const fs::path& path) = 0;
  // The final path of the opened entry as the system reports it (on Windows in DOS-volume form,
  // "\\?\C:\..." or "\\?\UNC\server\share\...").
  virtual FsResult<fs::path> canonical(const fs::path& path) = 0;
  // One folder; an existing folder is success.
  virtual FsResult<void> create_directory(const fs::path& path) = 0;
  // The names in a folder ("." and ".." left out); a missing folder is not_found.
  virtual FsResult<std::vector<fs::path>> list_directory(const fs::path& path) = 0;
  // Creates a file that must not exist yet, writes `bytes` and flushes it to disk.
  virtual FsResult<void> write_new_file(const fs::path& path, std::string_view bytes) = 0;
  // Makes completed renames in the folder durable (a no-op where renames are written through).
  virtual FsResult<void> flush_directory(const fs::path& path) = 0;
  // At most `max_bytes` of a file, opened without following a link and shared for deletion, so
  // that a reader never blocks a writer's rename.
  virtual FsResult<std::string> read_file(const fs::path& path, std::size_t max_bytes) = 0;
  // The whole file in pieces of at most `piece_bytes`, opened like read_file; for hashing files
  // far too big to hold.
  virtual FsResult<void> read_pieces(const fs::path& path, std::size_t piece_bytes,
                                     const PieceSink& sink) = 0;
  // Creates a file that must not exist yet, for writing piece by piece.
  virtual FsResult<std::unique_ptr<NewFile>> create_new_file(const fs::path& path) = 0;
  // Copies a regular file to a new file, flushed; the source is never read through a link.
  virtual FsResult<void> copy_file(const fs::path& from, const fs::path& to) = 0;
  // Removes a file, a link or an empty folder, never what a link points to.
  virtual FsResult<void> remove(const fs::path& path) = 0;
  // Renames in one step, replacing a file at `to` (written through on Windows).
  virtual FsResult<void> rename(const fs::path& from, const fs::path& to) = 0;

  virtual std::chrono::system_clock::time_point now() = 0;
  virtual std::uint32_t process_id() = 0;
};

// The platform's file system.
FileSystem& system_file_system();

// The system's own error for an entry that does not exist, for checks that require one.
FsError missing_entry_error();

// Creates a folder and its missing ancestors.
FsResult<void> create_directories(FileSystem& files, const fs::path& path);

// Path text in UTF-8, or nothing when the platform's name is not valid Unicode.
std::optional<std::string> path_to_utf8(const fs::path& path);
// A path from UTF-8 text (never through the ANSI code page on Windows).
fs::path path_from_utf8(std::string_view text);

// Milliseconds since 1970 as whole seconds times 1,000 plus the milliseconds of the fraction;
// the largest value on overflow and 0 before 1970.
template <class Rep, class Period>
std::uint64_t unix_ms_since_epoch(std::chrono::duration<Rep, Period> since_epoch) {
  using namespace std::chrono;
  if (since_epoch < decltype(since_epoch)::zero()) {
    return 0;
  }
  const auto secs = duration_cast<duration<Rep>>(since_epoch);
  const auto fraction_ms = duration_cast<milliseconds>(since_epoch - secs).count();
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  const auto whole = static_cast<unsigned long long>(secs.count());
  if (whole > (max - static_cast<std::uint64_t>(fraction_ms)) / 1000) {
    return max;
  }
  return whole * 1000 + static_cast<std::uint64_t>(fraction_ms);
}

}  // namespace quvo::webview2
