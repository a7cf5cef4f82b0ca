/*
 * Creates the last folder itself with mode 0700, then inspects what stands at the path, so a new
 * and an existing folder go through the same checks.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "private_dir.h"

namespace quvo::plugins {

std::expected<void, std::string> make_private_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  // If the parents could not be made, mkdir below fails and reports it.
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat info {};
  // lstat looks at a link itself, so a link to a folder fails S_ISDIR.
  if (::lstat(dir.c_str(), &info) != 0)
    return std::unexpected("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode))
    return std::unexpected(dir.string() + " is not a folder");
  if (info.st_uid != ::geteuid())
    return std::unexpected(dir.string() + " belongs to another user");
  if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected("cannot make " + dir.string() + " private: " + std::strerror(errno));
  }
  return {};
}

}  // namespace quvo::plugins
