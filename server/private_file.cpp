/*
 * Writes, reads and maps files through POSIX descriptors and reports a failure as text that names
 * the step and the system's reason. write_private_file fills a temporary file beside the target
 * and renames it, so a reader of the path meets the old content or the new. A SpoolFile owns one
 * descriptor and perhaps one mapping: append() fills it, map() ends the writing, and contents()
 * then shows the bytes.
 */
#include "private_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "crypto.h"

namespace quvo::server {

std::expected<void, std::string> write_private_file(const std::string& path,
                                                    std::string_view content) {
  // The temporary file sits in the target's folder because rename cannot cross file systems; the
  // random part keeps two writers of one path apart.
  std::string temp = path + ".tmp-" + crypto::hex(crypto::random_bytes(6));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected("creating " + temp + ": " + std::strerror(errno));
  }
  size_t written = 0;
  // write may take fewer bytes than offered, so the loop goes on from where it stopped.
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // The message is taken first, since close and unlink may change errno.
      std::string error = std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected("writing " + temp + ": " + error);
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string error = std::strerror(errno);
    ::unlink(temp.c_str());
    return std::unexpected("flushing " + temp + ": " + error);
  }
  // Replaces an existing file in one step. It comes after the flush, or a crash could leave the
  // final name on content that never reached the disk.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string error = std::strerror(errno);
    ::unlink(temp.c_str());
    return std::unexpected("renaming " + temp + ": " + error);
  }
  return {};
}

// A file that does not exist gives the same kind of "opening" error as one that may not be read.
std::expected<std::string, std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected("opening " + path + ": " + std::strerror(errno));
  }
  std::string out;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      std::string error = std::strerror(errno);
      ::close(fd);
      return std::unexpected("reading " + path + ": " + error);
    }
    if (n == 0)
      break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<std::string, std::string> read_file_part(const std::string& path, uint64_t size,
                                                       uint64_t offset, size_t count) {
  // Subtracting avoids the overflow that offset + count could have. With size 100 and offset 90, a
  // count of 20 exceeds the 10 bytes left and is refused.
  if (offset > size || count > size - offset)
    return std::unexpected("the part lies outside " + path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected("opening " + path + ": " + std::strerror(errno));
  // Closes the descriptor on each return below, after the error text has been built from errno.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Checked before the buffer is allocated, so a file whose length changed is refused, not served
  // in part.
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != size)
    return std::unexpected(path + " does not hold the size it was stored with");
  std::string out(count, '\0');
  size_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(fd, out.data() + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR)
      continue;
    // Zero means the file ended early, for instance because it was shortened after the size check.
    if (n <= 0)
      return std::unexpected("reading " + path + ": " +
                             (n < 0 ? std::strerror(errno) : "cut short"));
    got += static_cast<size_t>(n);
  }
  return out;
}

// True for a folder as well, and false when the path cannot be examined for some other reason.
bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<SpoolFile, std::string> SpoolFile::create(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = dir + "/spool-XXXXXX";
    // mkostemp writes the chosen name over the six X's, so the unlink below reaches the file it
    // made.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
      ::unlink(name.c_str());
  }
  if (fd < 0)
    return std::unexpected("creating a spool file in " + dir + ": " + std::strerror(errno));
  return SpoolFile(fd);
}

// The source is left with no descriptor and no mapping, so its destructor releases nothing.
SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)) {}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept {
  // Without this test a move onto itself would release the file it is meant to keep.
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
  }
  return *this;
}

SpoolFile::~SpoolFile() {
  release();
}

// size_ must still be the mapped length here; it is not reset, and move assignment overwrites it
// afterwards.
void SpoolFile::release() {
  if (mapping_ != nullptr)
    ::munmap(mapping_, size_);
  if (fd_ >= 0)
    ::close(fd_);
  mapping_ = nullptr;
  fd_ = -1;
}

std::expected<void, std::string> SpoolFile::append(std::string_view bytes) {
  // The mapping's length is fixed by map(), so growing size_ later would make contents() and
  // munmap reach past it.
  if (mapping_ != nullptr)
    return std::unexpected("appending to a mapped spool file");
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(std::string("writing a spool file: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<size_t>(n);
  }
  return {};
}

std::expected<void, std::string> SpoolFile::map() {
  // mmap refuses a length of zero, so an empty file stays unmapped and still counts as success. A
  // second call changes nothing.
  if (mapping_ != nullptr || size_ == 0)
    return {};
  void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (at == MAP_FAILED)
    return std::unexpected(std::string("mapping a spool file: ") + std::strerror(errno));
  ::madvise(at, size_, MADV_SEQUENTIAL);
  mapping_ = at;
  return {};
}

// The view is valid only while the mapping lives; moving the SpoolFile hands the same address on,
// destroying it ends the view.
std::string_view SpoolFile::contents() const {
  if (mapping_ == nullptr)
    return {};
  return std::string_view(static_cast<const char*>(mapping_), size_);
}

}  // namespace quvo::server
