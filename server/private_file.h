// Files in the data folder that only the owner may read, written atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quvo::server {

// Writes through a flushed temporary file and renames it into place, mode 0600.
std::expected<void, std::string> write_private_file(const std::string& path,
                                                    std::string_view content);
// nullopt-like: an empty expected error "missing" when the file does not exist.
std::expected<std::string, std::string> read_file(const std::string& path);
bool file_exists(const std::string& path);
// `count` bytes from `offset` of a file that must hold exactly `size` bytes, so a part of a
// large file is served without reading the rest.
std::expected<std::string, std::string> read_file_part(const std::string& path, uint64_t size,
                                                       uint64_t offset, size_t count);

// A request body kept on disk while its request runs. The file never keeps a name in `dir`
// (mode 0600, unlinked at creation), so it goes with its last descriptor on every path: a
// reply, a refusal, a dropped connection or a crash.
class SpoolFile {
 public:
  static std::expected<SpoolFile, std::string> create(const std::string& dir);
  SpoolFile(SpoolFile&& other) noexcept;
  SpoolFile& operator=(SpoolFile&& other) noexcept;
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile();

  std::expected<void, std::string> append(std::string_view bytes);
  size_t size() const { return size_; }
  // Maps what was written, read-only, once writing is over; the bytes are read from the page
  // cache as they are used, never copied into memory whole.
  std::expected<void, std::string> map();
  // The mapped bytes; empty before map() or for an empty file.
  std::string_view contents() const;

 private:
  explicit SpoolFile(int fd) : fd_(fd) {}
  void release();
  int fd_ = -1;
  size_t size_ = 0;
  void* mapping_ = nullptr;
};

}  // namespace quvo::server
