// The cookie jar's file at rest. It holds the refresh token: on Linux it is 0600 in a 0700
// folder; on Windows its bytes are DPAPI-protected for the signed-in user.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quvo::plugins::http {

// The jar's text; nullopt when there is no file. An error says how the file is damaged: not a
// plain file (a link, a folder), unreadable, too large, or (Windows) not protected for this user.
std::expected<std::optional<std::string>, std::string> read_cookie_file(
    const std::filesystem::path& file);

// Replaces the file with `text` in one rename, from a temporary created afresh (exclusive,
// owner-only) beside it.
std::expected<void, std::string> write_cookie_file(const std::filesystem::path& file,
                                                   std::string_view text);

}  // namespace quvo::plugins::http
