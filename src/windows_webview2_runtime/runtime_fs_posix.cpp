// The seam over POSIX, for the portable tests: a symbolic link is a link, nothing else is a
// reparse point, nothing is a network path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "common/text.h"
#include "runtime_fs.h"

namespace quvo::webview2 {
namespace {

// Takes the code as an argument so that a caller can save errno before making further calls. Only
// ENOENT and EEXIST get a kind of their own; any other code is told apart by its text alone.
FsError errno_error(int code) {
  // strerror follows the locale; the text may land in a JSON file, so keep it UTF-8.
  return FsError{code == ENOENT   ? FsErrorKind::not_found
                 : code == EEXIST ? FsErrorKind::already_exists
                                  : FsErrorKind::other,
                 plugins::repair_utf8(std::generic_category().message(code)) + " (error " +
                     std::to_string(code) + ")"};
}

// Call this directly after the failing call, before anything else can change errno. The error is
// built before local destructors run, so a close on the way out cannot alter it.
std::unexpected<FsError> last_error() {
  return std::unexpected(errno_error(errno));
}

// Sole owner of a descriptor, with a negative number meaning none. Copying is barred because two
// owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  // Closing can report a deferred write error.
  bool close() {
    // The member is cleared before the result is known, so the destructor does not close again
    // after a failed close; by then the number may belong to another file.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

class DirHandle {
 public:
  explicit DirHandle(DIR* dir) : dir_(dir) {}
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  // Closing the stream also closes the descriptor beneath it.
  ~DirHandle() {
    if (dir_ != nullptr) {
      ::closedir(dir_);
    }
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// One read, retried when a signal interrupts it; the byte count, 0 at the end.
FsResult<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return last_error();
    }
  }
}

// A write may take only part of the bytes: if 4 of 10 are taken, the loop goes on with the other
// 6. Empty input succeeds without a call.
FsResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The flush needs the descriptor open, so it comes first. If it fails, the descriptor stays with
// its owner, whose destructor closes it.
FsResult<void> finish_file(Fd& fd) {
  if (::fsync(fd.get()) != 0 || !fd.close()) {
    return last_error();
  }
  return {};
}

// Takes over the descriptor. Dropping the object without finish closes the file but neither
// flushes nor removes it, and after finish nothing more can be appended.
class PosixNewFile final : public NewFile {
 public:
  explicit PosixNewFile(int fd) : fd_(fd) {}
  FsResult<void> append(std::string_view bytes) override { return write_all(fd_.get(), bytes); }
  FsResult<void> finish() override { return finish_file(fd_); }

 private:
  Fd fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  FsResult<EntryStatus> status(const fs::path& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // ENOTDIR means that a parent in the path is not a folder, as in "a.txt/b", so the entry
      // cannot exist either.
      if (errno == ENOENT || errno == ENOTDIR) {
        return EntryStatus{};
      }
      return last_error();
    }
    EntryStatus status;
    // Pipes, sockets and devices also count as files here, which is why copy_file makes its own
    // check for a regular file.
    status.kind = S_ISLNK(st.st_mode)   ? EntryKind::link
                  : S_ISDIR(st.st_mode) ? EntryKind::directory
                                        : EntryKind::file;
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.last_write = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return status;
  }

  FsResult<fs::path> canonical(const fs::path& path) override {
    // Given a null buffer, realpath allocates the result, which must be freed after it is copied.
    // It resolves links along the whole path and needs the entry to exist.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      return last_error();
    }
    fs::path out(resolved);
    std::free(resolved);
    return out;
  }

  FsResult<void> create_directory(const fs::path& path) override {
    if (::mkdir(path.c_str(), 0755) == 0) {
      return {};
    }
    // Saved because the lstat below may overwrite errno.
    const int code = errno;
    struct stat st {};
    // Looks at the entry itself, so a link to a folder does not pass as an existing folder and
    // EEXIST is returned.
    if (code == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return {};
    }
    return std::unexpected(errno_error(code));
  }

  FsResult<std::vector<fs::path>> list_directory(const fs::path& path) override {
    // Opened by hand because opendir would follow a link in the last part of the path.
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      return last_error();
    }
    // Until this succeeds the descriptor still belongs to fd, which closes it if no stream can be
    // made.
    DirHandle dir(::fdopendir(fd.get()));
    if (dir.get() == nullptr) {
      return last_error();
    }
    fd.release();  // the stream owns it now
    std::vector<fs::path> names;
    for (;;) {
      // A null from readdir means either the end or an error. Only errno tells them apart, so it
      // is cleared before each call.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) {
          return last_error();
        }
        break;
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") {
        names.emplace_back(name);
      }
    }
    return names;
  }

  FsResult<void> write_new_file(const fs::path& path, std::string_view bytes) override {
    // O_EXCL makes an existing name fail with EEXIST, even when it is a dangling link, so nothing
    // is ever overwritten.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
      return last_error();
    }
    if (auto written = write_all(fd.get(), bytes); !written) {
      return written;
    }
    return finish_file(fd);
  }

  FsResult<void> flush_directory(const fs::path& path) override {
    // A rename is stored in the folder, not in the file, so it is the folder that must be synced.
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) {
      return last_error();
    }
    return {};
  }

  FsResult<std::string> read_file(const fs::path& path, std::size_t max_bytes) override {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      return last_error();
    }
    std::string out;
    char buffer[65536];
    // With a limit of 100,000, the first request is for 65,536 bytes and the next for at most
    // 34,464. The result does not show whether the file was longer; a caller that must know has to
    // ask for one byte more than it accepts.
    while (out.size() < max_bytes) {
      auto n = read_some(fd.get(), buffer, std::min(sizeof buffer, max_bytes - out.size()));
      if (!n) {
        return std::unexpected(n.error());
      }
      if (*n == 0) {
        break;
      }
      out.append(buffer, *n);
    }
    return out;
  }

  FsResult<void> read_pieces(const fs::path& path, std::size_t piece_bytes,
                             const PieceSink& sink) override {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      return last_error();
    }
    // A size of 0 is raised to 1, because a read of zero bytes returns 0 and would look like the
    // end of the file.
    std::vector<char> buffer(std::max<std::size_t>(piece_bytes, 1));
    for (;;) {
      auto n = read_some(fd.get(), buffer.data(), buffer.size());
      if (!n) {
        return std::unexpected(n.error());
      }
      if (*n == 0) {
        return {};
      }
      // The buffer is reused for the next piece, so the sink must not keep the span. An empty file
      // never reaches the sink.
      sink(std::span<const char>(buffer.data(), *n));
    }
  }

  FsResult<std::unique_ptr<NewFile>> create_new_file(const fs::path& path) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      return last_error();
    }
    return std::make_unique<PosixNewFile>(fd);
  }

  FsResult<void> copy_file(const fs::path& from, const fs::path& to) override {
    Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) {
      return last_error();
    }
    struct stat st {};
    // Checks the opened file rather than the path, so the file checked is the one that is read.
    if (::fstat(in.get(), &st) != 0) {
      return last_error();
    }
    if (!S_ISREG(st.st_mode)) {
      return invalid_data("not a regular file");
    }
    // The target is created only after the source has passed, so a refused source leaves no empty
    // file behind.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) {
      return last_error();
    }
    char buffer[65536];
    for (;;) {
      auto n = read_some(in.get(), buffer, sizeof buffer);
      if (!n) {
        return std::unexpected(n.error());
      }
      if (*n == 0) {
        break;
      }
      if (auto written = write_all(out.get(), std::string_view(buffer, *n)); !written) {
        return written;
      }
    }
    return finish_file(out);
  }

  FsResult<void> remove(const fs::path& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      return last_error();
    }
    // A link is not a folder to lstat, so it is unlinked itself even when it points to one. A
    // folder that is not empty makes rmdir fail, and a missing entry is an error here, unlike in
    // status.
    if ((S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) {
      return last_error();
    }
    return {};
  }

  FsResult<void> rename(const fs::path& from, const fs::path& to) override {
    // Replaces an existing file in one step, but is durable only after flush_directory on the
    // folder.
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return last_error();
    }
    return {};
  }

  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::uint32_t process_id() override { return static_cast<std::uint32_t>(::getpid()); }
};

}  // namespace

// Built on first use and shared by every caller; it holds no state of its own.
FileSystem& system_file_system() {
  static PosixFileSystem files;
  return files;
}

FsError missing_entry_error() {
  // Built from ENOENT, so it has the same kind and text as a real failed lookup.
  return errno_error(ENOENT);
}

std::optional<std::string> path_to_utf8(const fs::path& path) {
  // A POSIX name is plain bytes, so it needs a check but no conversion.
  if (!plugins::is_valid_utf8(path.native())) {
    return std::nullopt;
  }
  return path.native();
}

}  // namespace quvo::webview2
