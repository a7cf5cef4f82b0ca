/*
 * Decides name and folder for a download without touching the system itself: callers pass in
 * functions for the environment, file contents and name checks. A suggested name is first reduced
 * to a plain one, then numbered until the check accepts it. The folder is sought from the most
 * specific setting to the most general, and an unusable setting falls through to the next.
 */
#include "framework/download_target.h"

#include <sstream>

namespace quvo::framework {

std::string plain_download_name(std::string_view suggested) {
  // The last component of either separator, so "..\\..\\x" or "a/b" cannot leave the folder.
  size_t cut = suggested.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  std::string out;
  for (char c : base) {
    // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up would count as negative
    // and be dropped as control characters.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      continue;
    out += c;
  }
  // This also empties "..", which then becomes "download".
  while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  while (!out.empty() && out.front() == ' ')
    out.erase(out.begin());
  if (out.empty() || out == "." || out == "..")
    return "download";
  return out;
}

std::optional<std::string> free_download_name(std::string_view name,
                                              const std::function<bool(const std::string&)>& exists,
                                              int max_tries) {
  // `exists` may reserve the name it reports free, so the search stops at the first false and asks
  // nothing further.
  std::string whole(name);
  if (!exists(whole))
    return whole;
  // The extension starts at the last dot that is not the first character (".bashrc" has none).
  size_t dot = whole.find_last_of('.');
  // "backup.tar.gz" splits into "backup.tar" and ".gz", giving "backup.tar (1).gz"; without an
  // extension the number goes at the end.
  if (dot == 0 || dot == std::string::npos)
    dot = whole.size();
  std::string stem = whole.substr(0, dot);
  std::string extension = whole.substr(dot);
  for (int n = 1; n <= max_tries; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
    if (!exists(candidate))
      return candidate;
  }
  return std::nullopt;
}

namespace {

// The first download line decides: if it is malformed, later ones are not tried.
std::optional<std::string> from_user_dirs(const std::string& text, const std::string& home) {
  std::istringstream lines(text);
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(lines, line)) {
    if (!line.starts_with(key))
      continue;
    std::string value = line.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
      return std::nullopt;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      if (home.empty())
        return std::nullopt;
      // Drops the five characters of "$HOME" and keeps the rest, so "$HOME/x" with /home/u gives
      // "/home/u/x".
      value = home + value.substr(5);
    }
    // A folder equal to HOME means "not configured" in this format.
    if (value.empty() || value.front() != '/' || value == home || value == home + "/")
      return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> download_folder(
    const std::function<std::optional<std::string>(const char*)>& env,
    const std::function<std::optional<std::string>(const std::string&)>& read_file) {
  if (auto direct = env("XDG_DOWNLOAD_DIR"); direct && direct->starts_with('/'))
    return direct;
  std::string home = env("HOME").value_or("");
  // A relative HOME counts as unset, for the fallback folder as well as for expansion.
  if (!home.starts_with('/'))
    home.clear();
  std::string config = env("XDG_CONFIG_HOME").value_or("");
  if (!config.starts_with('/'))
    config = home.empty() ? "" : home + "/.config";
  if (!config.empty()) {
    if (auto text = read_file(config + "/user-dirs.dirs")) {
      if (auto folder = from_user_dirs(*text, home))
        return folder;
    }
  }
  if (home.empty())
    return std::nullopt;
  return home + "/Downloads";
}

}  // namespace quvo::framework
