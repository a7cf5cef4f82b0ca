/*
 * Finds an asset by binary search, which needs the table sorted by path, and a window by a scan in
 * which the first matching label wins; either gives null when nothing matches.
 */
#include "framework/context.h"

#include <algorithm>

namespace quvo::framework {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  auto it = std::ranges::lower_bound(assets, path, {}, &EmbeddedAsset::path);
  return (it != assets.end() && it->path == path) ? &*it : nullptr;
}

const WindowConfig* AppContext::window(std::string_view label) const {
  auto it = std::ranges::find(windows, label, &WindowConfig::label);
  return it == windows.end() ? nullptr : &*it;
}

}  // namespace quvo::framework
