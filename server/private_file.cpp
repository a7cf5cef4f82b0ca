#include "private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crypto.h"

namespace quvo::server {

std::expected<void, std::string> write_private_file(const std::string& path,
                                                    const std::string& content) {
  std::string temp = path + ".tmp-" + crypto::hex(crypto::random_bytes(6));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected("creating " + temp + ": " + std::strerror(errno));
  }
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR)
        continue;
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
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string error = std::strerror(errno);
    ::unlink(temp.c_str());
    return std::unexpected("renaming " + temp + ": " + error);
  }
  return {};
}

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

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace quvo::server
