/*
 * Picks the content type for a path from its file extension alone, without looking at the file's
 * contents. The extension is cut from the last path segment, lowered to ASCII small letters and
 * looked up in a fixed table, with a generic binary type when nothing matches.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "framework/asset_protocol.h"

namespace quvo::framework {

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
  }};
  // Cutting the directories off first keeps a dot in a folder name from counting: "a.d/readme" has
  // no extension.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot decides, so "app.js.map" is looked up as ".map".
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos)
    return "application/octet-stream";
  std::string ext(name.substr(dot));
  // Only A to Z are changed, so the result does not depend on the locale.
  std::ranges::transform(ext, ext.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (const auto& [extension, type] : kTypes) {
    if (extension == ext)
      return type;
  }
  return "application/octet-stream";
}

}  // namespace quvo::framework
