// Where a file the page downloads is saved: the user's download folder, the name the page
// suggested (reduced to a plain file name), and a free name beside any existing file, since a
// download never overwrites. Portable: the backends only supply the environment and the
// file system's answers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quvo::framework {

// A suggested name as a single file name: no folders, no control characters, never "." or
// ".."; "download" when nothing usable is left.
std::string plain_download_name(std::string_view suggested);

// "name.ext", then "name (1).ext", "name (2).ext", … : the first that `exists` says is free,
// or none after `max_tries` names (a folder full of copies is reported, not looped over).
std::optional<std::string> free_download_name(std::string_view name,
                                              const std::function<bool(const std::string&)>& exists,
                                              int max_tries = 10'000);

// The XDG download folder: XDG_DOWNLOAD_DIR when it is absolute, else its line in
// user-dirs.dirs (under XDG_CONFIG_HOME, else HOME/.config) with $HOME expanded, else
// HOME/Downloads. None without HOME when nothing else names a folder.
std::optional<std::string> download_folder(
    const std::function<std::optional<std::string>(const char*)>& env,
    const std::function<std::optional<std::string>(const std::string&)>& read_file);

}  // namespace quvo::framework
