// Files in the data folder that only the owner may read, written atomically.
#pragma once

#include <expected>
#include <string>

namespace quvo::server {

// Writes through a flushed temporary file and renames it into place, mode 0600.
std::expected<void, std::string> write_private_file(const std::string& path,
                                                    const std::string& content);
// nullopt-like: an empty expected error "missing" when the file does not exist.
std::expected<std::string, std::string> read_file(const std::string& path);
bool file_exists(const std::string& path);

}  // namespace quvo::server
