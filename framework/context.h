// The compiled-in description of the application: identity, windows, updater, capabilities, assets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/capability.h"
#include "framework/url_pattern.h"

namespace quvo::framework {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::string text;  // as configured, e.g. "0.2.4"
};

struct PackageInfo {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string description;
};

struct BuildSettings {
  std::string dev_url;                // development builds load the console from here
  bool load_from_dev_server = false;  // serve the app origin from dev_url, not the assets
  std::string frontend_dist;          // where the asset table came from at build time
  std::vector<std::string> bundle_icons;
};

struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// One window definition; settings not listed here have their neutral value.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // relative to the app origin, fragment = console route
  std::string title;
  WindowSize size;
  std::optional<WindowSize> min_size;
  std::optional<WindowSize> max_size;
  std::optional<int> x;
  std::optional<int> y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool drag_drop_enabled = true;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  // Base64 minisign public key; empty when the build configured none, in which case every
  // update check must fail rather than skip verification.
  std::string pubkey;
  std::string windows_install_mode;
};

// One file of the console: brotli-compressed bytes keyed by the absolute request path.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;            // sorted by path
  std::span<const std::string_view> script_hashes;  // "'sha256-<base64>'" per script asset
  const EmbeddedAsset* find(std::string_view path) const;
};

struct AppContext {
  PackageInfo package;
  BuildSettings build;
  std::vector<WindowConfig> windows;  // in creation order
  UpdaterSettings updater;
  CapabilitySet capabilities;
  std::vector<UrlPattern> http_allow_list;
  std::vector<UrlPattern> opener_scope;
  AssetTable assets;

  const WindowConfig* window(std::string_view label) const;
};

}  // namespace quvo::framework
