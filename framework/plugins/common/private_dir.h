// Folders that hold secrets (the cookie jar, downloaded updates): the owner's alone.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quvo::plugins {

// Creates `dir` (parents as usual) as 0700, or tightens an existing one of ours to 0700. Refuses
// a link or another user's folder in its place.
std::expected<void, std::string> make_private_directory(const std::filesystem::path& dir);

}  // namespace quvo::plugins
