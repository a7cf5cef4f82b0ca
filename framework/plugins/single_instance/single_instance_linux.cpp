/*
 * Decides by a file lock which process is the primary, and uses a Unix socket beside it to pass on
 * later launches. The process that gets the lock listens through a GLib source owned by
 * LinuxGuard; one that finds it taken connects, sends its encoded launch and waits for one byte
 * back. The lock alone decides the role, so the socket file may be removed and rebuilt by whoever
 * holds it. Teardown runs in the reverse order: source, socket, then lock.
 */
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/text.h"
#include "single_instance/single_instance.h"

namespace quvo::plugins {
namespace {

// Reading stops once this much has arrived without a NUL; the last chunk may run past it by less
// than one buffer.
constexpr std::size_t kMaxPayload = 1 << 20;
// How long a later launch waits for each step of its hand-over, the acknowledgement included.
constexpr time_t kHandOverAckSeconds = 5;

std::string errno_text(std::string_view step) {
  return std::string(step) + ": " + std::strerror(errno);
}

// Owns one descriptor and closes it once; -1 means none. Moving leaves -1 behind, so the source's
// destructor closes nothing.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // The exchange runs before reset closes anything, so moving an object onto itself keeps its
    // descriptor.
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

// A folder only this user can enter: $XDG_RUNTIME_DIR/<id>, or /tmp/<id>-<uid>.
std::expected<std::string, std::string> private_folder(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  if (runtime != nullptr && runtime[0] == '/') {
    folder = std::string(runtime) + "/" + identifier;
  } else {
    folder = "/tmp/" + identifier + "-" + std::to_string(::getuid());
  }
  // An existing folder is accepted here and judged by the checks below, as every launch after the
  // first finds one.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(errno_text("cannot create " + folder));
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link under this name fails the directory test
  // instead of being judged by its target.
  if (::lstat(folder.c_str(), &st) != 0) {
    return std::unexpected(errno_text("cannot inspect " + folder));
  }
  // The mask 077 covers all group and other bits: mode 0750 leaves 050 and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return std::unexpected(folder + " is not a private folder of this user (mode 0700)");
  }
  return folder;
}

std::expected<sockaddr_un, std::string> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, because the copy below includes the closing NUL: the 108 bytes Linux
  // has here hold a path of at most 107.
  if (path.size() >= sizeof(address.sun_path)) {
    return std::unexpected("socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a vanished peer into an
// error instead of a SIGPIPE that would end the process. A send timeout also ends in false.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// GLib keeps a raw pointer to this object for the callback, so it must stay at one address until
// release() has removed the source.
class LinuxGuard final : public SingleInstanceGuard {
 public:
  LinuxGuard(UniqueFd lock, UniqueFd listener, std::string socket_path,
             SecondInstanceCallback callback)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_path_(std::move(socket_path)),
        callback_(std::move(callback)) {
    source_ = g_unix_fd_add(listener_.get(), G_IO_IN, &LinuxGuard::on_incoming, this);
  }
  ~LinuxGuard() override { release(); }

  // May run more than once, as the destructor calls it again; each step first checks or clears its
  // own state.
  void release() override {
    // The source goes first, so that GLib never polls a closed descriptor.
    if (source_ != 0) {
      g_source_remove(source_);
      source_ = 0;
    }
    // The socket file must be removed while the lock is still held; afterwards a new primary could
    // have bound the same path, and its socket would be deleted. The lock file stays, since
    // removing it could let two processes lock different files of the same name.
    if (listener_.get() >= 0) {
      listener_.reset();
      ::unlink(socket_path_.c_str());
    }
    lock_.reset();  // closing the descriptor drops the flock
  }

 private:
  static gboolean on_incoming(gint fd, GIOCondition, gpointer self) {
    // On Linux the accepted socket does not inherit the listener's non-blocking mode, so the reads
    // below wait, up to the limit set on it.
    UniqueFd peer(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.get() < 0) {
      return G_SOURCE_CONTINUE;
    }
    // A peer that connects and then stalls must not hold the event loop for long.
    timeval limit{.tv_sec = 2, .tv_usec = 0};
    ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string payload;
    std::array<char, 4096> buffer{};
    // The NUL marks the end of the message, which may arrive in several chunks.
    while (payload.size() < kMaxPayload && payload.find('\0') == std::string::npos) {
      const ssize_t n = ::recv(peer.get(), buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      payload.append(buffer.data(), static_cast<std::size_t>(n));
    }
    if (payload.find('\0') == std::string::npos) {
      return G_SOURCE_CONTINUE;  // incomplete message: no hand-over, no ack
    }
    // The acknowledgement follows the callback, so the sender's wait covers the callback's work
    // too.
    static_cast<LinuxGuard*>(self)->callback_(decode_hand_over(payload));
    write_all(peer.get(), "1");
    return G_SOURCE_CONTINUE;
  }

  UniqueFd lock_;
  UniqueFd listener_;
  std::string socket_path_;
  SecondInstanceCallback callback_;
  guint source_ = 0;
};

// Sends the hand-over and waits for the acknowledgement the receiver sends
// after its callback returned. False when nobody took it, or nobody answered in time: a
// running process that is stopped or stuck must not hold a later launch for ever.
bool hand_over_to_running(const sockaddr_un& address, const HandOver& launch) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    return false;
  }
  // The send limit also bounds connect on a Unix socket whose backlog is full.
  const timeval limit{.tv_sec = kHandOverAckSeconds, .tv_usec = 0};
  // The limits are set before connect so that connect is bounded as well.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  if (!write_all(fd.get(), encode_hand_over(launch.working_directory, launch.arguments))) {
    return false;
  }
  ::shutdown(fd.get(), SHUT_WR);
  char ack = 0;
  while (true) {
    const ssize_t n = ::recv(fd.get(), &ack, 1, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Zero means the receiver closed without an acknowledgement, and a negative value includes the
    // timeout; both count as not handed over.
    return n == 1;
  }
}

}  // namespace

std::expected<SingleInstanceOutcome, std::string> acquire_single_instance(
    const std::string& identifier, const HandOver& own_launch, SecondInstanceCallback callback) {
  auto folder = private_folder(identifier);
  if (!folder) {
    return std::unexpected(folder.error());
  }
  const std::string lock_path = *folder + "/" + identifier + "-sim.lock";
  const std::string socket_path = *folder + "/" + identifier + "-sic.sock";
  auto address = socket_address(socket_path);
  if (!address) {
    return std::unexpected(address.error());
  }
  // O_CLOEXEC keeps programs started later from inheriting the descriptor, which would hold the
  // lock after this process had released it.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) {
    return std::unexpected(errno_text("cannot open " + lock_path));
  }
  // LOCK_NB makes a taken lock return at once with EWOULDBLOCK, the one failure that means another
  // instance; others are reported as errors.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      return std::unexpected(errno_text("cannot lock " + lock_path));
    }
    SingleInstanceOutcome outcome;
    outcome.role = hand_over_to_running(*address, own_launch)
                       ? SingleInstanceOutcome::Role::kHandedOver
                       : SingleInstanceOutcome::Role::kRunOn;
    return outcome;
  }
  // We hold the lock, so a socket file left here belongs to a process that ended.
  ::unlink(socket_path.c_str());
  // Non-blocking, so that accept cannot hang the event loop if the peer has gone by the time it is
  // called. From here on, an early return closes the lock as well and gives up the instance.
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) {
    return std::unexpected(errno_text("cannot create the hand-over socket"));
  }
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    return std::unexpected(errno_text("cannot listen on " + socket_path));
  }
  SingleInstanceOutcome outcome;
  outcome.role = SingleInstanceOutcome::Role::kPrimary;
  outcome.guard = std::make_unique<LinuxGuard>(std::move(lock), std::move(listener), socket_path,
                                               std::move(callback));
  return outcome;
}

HandOver current_launch() {
  HandOver launch;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(cmdline)),
                        std::istreambuf_iterator<char>());
  std::size_t start = 0;
  // Each argument ends in a NUL: "app", NUL, "-x", NUL gives ends at 3 and 6, and start 7 equals
  // the size. An empty argument is kept as an empty string.
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    launch.arguments.push_back(all.substr(start, end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  // With a null buffer getcwd allocates the result, hence the free below. A path that is not valid
  // UTF-8 leaves the directory empty.
  if (char* cwd = ::getcwd(nullptr, 0)) {
    if (is_valid_utf8(cwd)) {
      launch.working_directory = cwd;
    }
    std::free(cwd);
  }
  return launch;
}

}  // namespace quvo::plugins
