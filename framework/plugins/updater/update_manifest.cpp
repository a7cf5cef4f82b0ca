/*
 * Turns the release manifest's JSON text into an UpdateManifest, or into an error message at the
 * first field that does not fit. The version goes through SemanticVersion::parse, so a returned
 * manifest has a comparable version. Signatures are passed on as text and not examined here.
 */
#include "updater/update_manifest.h"

#include <nlohmann/json.hpp>

namespace quvo::plugins {

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text) {
  // The final false turns off exceptions; malformed text yields a discarded value, tested next.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return std::unexpected("the update manifest is not a JSON object");
  }
  // Separates three outcomes: an error, an empty optional for an absent or null optional field,
  // and the string. A required field that succeeds therefore has a value, which lets callers
  // dereference twice.
  const auto string_field =
      [&](const nlohmann::json& object, const char* key,
          bool required) -> std::expected<std::optional<std::string>, std::string> {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
      if (required)
        return std::unexpected(std::string("the update manifest lacks \"") + key + "\"");
      return std::nullopt;
    }
    if (!it->is_string())
      return std::unexpected(std::string("\"") + key + "\" must be a string");
    return it->get<std::string>();
  };
  UpdateManifest manifest;
  auto version = string_field(json, "version", true);
  if (!version)
    return std::unexpected(version.error());
  auto parsed = SemanticVersion::parse(**version);
  if (!parsed)
    return std::unexpected("the update manifest's version is " + parsed.error());
  manifest.version = std::move(*parsed);
  auto notes = string_field(json, "notes", false);
  auto date = string_field(json, "pub_date", false);
  if (!notes)
    return std::unexpected(notes.error());
  if (!date)
    return std::unexpected(date.error());
  manifest.notes = *notes;
  manifest.pub_date = *date;
  const auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) {
    return std::unexpected("the update manifest lacks the \"platforms\" object");
  }
  // Entries for other platforms are checked too, so one malformed entry refuses the whole
  // manifest.
  for (const auto& [key, entry] : platforms->items()) {
    if (!entry.is_object())
      return std::unexpected("platform \"" + key + "\" must be an object");
    auto url = string_field(entry, "url", true);
    // A missing signature is refused when the package is fetched, never skipped.
    auto signature = string_field(entry, "signature", false);
    if (!url)
      return std::unexpected("platform \"" + key + "\": " + url.error());
    if (!signature)
      return std::unexpected("platform \"" + key + "\": " + signature.error());
    manifest.platforms[key] = UpdatePackage{**url, signature->value_or("")};
  }
  return manifest;
}

std::string_view current_update_platform() {
#ifdef _WIN32
  // Must match the manifest's key exactly, because the updater looks it up by plain string
  // equality.
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

}  // namespace quvo::plugins
