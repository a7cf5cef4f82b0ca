/*
 * Loads and stores the jar's text through raw POSIX descriptors. A read opens the path once and
 * makes its checks on that descriptor. A write fills a sibling ".tmp", flushes it and renames it
 * over the target, so a reader sees the old text or the new one and never a part. Failed system
 * calls become error strings built from errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/private_dir.h"
#include "http/cookie_file.h"

namespace quvo::plugins::http {
namespace {

constexpr off_t kMaxFileBytes = 8 << 20;  // far above 1000 cookies of 4 KiB

// Owns one descriptor and closes it on scope exit; a negative value means none is held. Copying is
// off because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads errno, so it must run before any cleanup call that could change it.
std::string failure(std::string_view step, const std::filesystem::path& path) {
  return std::string(step) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_cookie_file(
    const std::filesystem::path& file) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the regular-file check below
  // then turns it away. O_NOFOLLOW makes a link fail with ELOOP.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    if (errno == ELOOP)
      return std::unexpected("a link stands in its place");
    return std::unexpected(failure("cannot open", file));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected(failure("cannot inspect", file));
  if (!S_ISREG(info.st_mode))
    return std::unexpected("it is not a plain file");
  if (info.st_size > kMaxFileBytes)
    return std::unexpected("it is larger than a cookie jar can be");
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  // A read may return fewer bytes than asked; an early end of file leaves a shorter text.
  while (filled < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(failure("cannot read", file));
    if (n == 0)
      break;
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);
  return text;
}

std::expected<void, std::string> write_cookie_file(const std::filesystem::path& file,
                                                   std::string_view text) {
  if (auto dir = make_private_directory(file.parent_path()); !dir)
    return std::unexpected(dir.error());
  const std::filesystem::path temp = file.string() + ".tmp";
  // O_EXCL demands a new file, so mode 0600 really applies; an existing one would keep its own
  // mode.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int raw = ::open(temp.c_str(), kFlags, 0600);
  if (raw < 0 && errno == EEXIST) {
    // Left by a run that ended mid-write; it is ours (the folder is private).
    ::unlink(temp.c_str());
    raw = ::open(temp.c_str(), kFlags, 0600);
  }
  Fd fd(raw);
  if (fd.get() < 0)
    return std::unexpected(failure("cannot create", temp));
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      const std::string why = failure("cannot write", temp);
      ::unlink(temp.c_str());
      return std::unexpected(why);
    }
    written += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd.get()) == 0;
  // release() gives up the descriptor before the close, so the destructor does not close it again.
  if (::close(fd.release()) != 0 || !synced) {
    const std::string why = failure("cannot write", temp);
    ::unlink(temp.c_str());
    return std::unexpected(why);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const std::string why = failure("cannot replace", file);
    ::unlink(temp.c_str());
    return std::unexpected(why);
  }
  return {};
}

}  // namespace quvo::plugins::http
