/*
 * Parses the runtime metadata text into typed records and then judges the values, answering with
 * the first failing check's text. validate_runtime_metadata drives the whole path: read_metadata
 * and the readers below it fill the structs, after which the small validators look at names,
 * versions, digests, addresses and the critical files. The order of the checks matters, because
 * later ones build on values that earlier ones have accepted. No state is kept between calls, and
 * failures travel upwards as the error string of std::expected.
 */
#include "runtime_metadata.h"

#include <charconv>

#include "http/http_url.h"
#include "runtime_json.h"

namespace quvo::webview2 {
namespace {

constexpr std::uint64_t u8_max = 0xFF;
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Upper-case A to F is refused, so a digest has one spelling and the string equality of
// CriticalFile is enough to compare digests.
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
// Plain range tests do not depend on the locale and can take a negative char, which std::isalpha
// must not be given.
bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "scheme:" and no byte a URL can never hold; what else the text is, the exact comparison
// decides, so that a user name or a port is reported as a mismatch, not as no URL at all.
bool looks_like_absolute_url(std::string_view text) {
  // A found colon proves that the text is not empty, so the npos test has to stand before text[0]
  // is read.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(text[0])) {
    return false;
  }
  for (char c : text.substr(0, colon)) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  // Without the cast a byte such as 0xC3 would be negative where char is signed and would count as
  // a control character. With it, non-ASCII bytes get through here and fail the exact comparison
  // instead.
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      return false;
    }
  }
  return true;
}

// Each failure returns at once, so the order of the reads decides which fault is reported when a
// record has several.
std::expected<FixedRuntimeMetadata, std::string> read_fixed_runtime(RecordReader& reader) {
  FixedRuntimeMetadata fixed;
  if (auto ok = reader.texts({{"version", &fixed.version},
                              {"architecture", &fixed.architecture},
                              {"archiveFilename", &fixed.archive_filename}});
      !ok) {
    return std::unexpected(ok.error());
  }
  auto size = reader.number("archiveSize", u64_max);
  if (!size) {
    return std::unexpected(size.error());
  }
  fixed.archive_size = *size;
  if (auto ok = reader.texts({{"folderName", &fixed.folder_name},
                              {"sourcePage", &fixed.source_page},
                              {"sourceUrl", &fixed.source_url},
                              {"url", &fixed.url},
                              {"sha256", &fixed.sha256}});
      !ok) {
    return std::unexpected(ok.error());
  }
  auto list = reader.child("criticalFiles", true, false);
  if (!list) {
    return std::unexpected(list.error());
  }
  // The location is extended by hand so that a fault inside an entry is reported under its full
  // place in the document, not just under the list's own name.
  auto files =
      read_list<CriticalFile>(**list, reader.where() + ".criticalFiles", read_critical_file);
  if (!files) {
    return std::unexpected(files.error());
  }
  fixed.critical_files = std::move(*files);
  return fixed;
}

// Fills the record without judging its values: a schemaVersion of 2 is read without complaint here
// and refused later by validate_runtime_metadata.
std::expected<RuntimeMetadata, std::string> read_metadata(RecordReader& reader) {
  RuntimeMetadata metadata;
  auto schema = reader.number("schemaVersion", u8_max);
  if (!schema) {
    return std::unexpected(schema.error());
  }
  // The cast keeps only the low eight bits, so it relies on the u8_max limit passed above; 257
  // would otherwise become 1 and pass the schema check.
  metadata.schema_version = static_cast<std::uint8_t>(*schema);
  if (auto ok = reader.texts({{"bundleIdentifier", &metadata.bundle_identifier},
                              {"runtimeRootDirectory", &metadata.runtime_root_directory},
                              {"minimumEvergreenVersion", &metadata.minimum_evergreen_version},
                              {"minimumFixedVersion", &metadata.minimum_fixed_version}});
      !ok) {
    return std::unexpected(ok.error());
  }
  auto fixed_value = reader.child("fixedRuntime", true, false);
  if (!fixed_value) {
    return std::unexpected(fixed_value.error());
  }
  auto fixed = read_record<FixedRuntimeMetadata>(**fixed_value, reader.where() + ".fixedRuntime",
                                                 read_fixed_runtime);
  if (!fixed) {
    return std::unexpected(fixed.error());
  }
  metadata.fixed_runtime = std::move(*fixed);
  return metadata;
}

}  // namespace

// Cuts the text at each dot and converts the pieces in turn, so "151.0.4129.101" becomes {151, 0,
// 4129, 101}. Versions then compare as numbers, part by part from major to patch.
std::expected<RuntimeVersion, std::string> parse_runtime_version(std::string_view text) {
  const auto invalid = [&] {
    return std::unexpected("invalid four-part Runtime version: " + std::string(text));
  };
  std::uint32_t parts[4] = {};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The count test comes before parts[count] is written, so a fifth piece never reaches the
    // array. "1.2.3.4." fails here too, as the text after its last dot is an empty fifth piece. A
    // lone "0" is allowed, "01" is not.
    if (count == 4 || part.empty() || (part.size() > 1 && part[0] == '0')) {
      return invalid();
    }
    // Digits only: a leading "+" is refused (the written files never carry one).
    for (char c : part) {
      if (c < '0' || c > '9') {
        return invalid();
      }
    }
    // from_chars reports a value that does not fit: 4294967295 is the largest part accepted, and
    // 4294967296 is refused rather than wrapped to 0.
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
    if (error != std::errc{} || end != part.data() + part.size()) {
      return invalid();
    }
    ++count;
    if (dot == std::string_view::npos) {
      break;
    }
    // After a trailing dot, start equals text.size(), which substr still accepts; it yields the
    // empty piece refused above.
    start = dot + 1;
  }
  // Too few parts show only once the text has run out: "1.2.3" leaves the loop with a count of 3.
  if (count != 4) {
    return invalid();
  }
  return RuntimeVersion{parts[0], parts[1], parts[2], parts[3]};
}

std::expected<void, std::string> validate_sha256_hex(std::string_view text) {
  // all_of is true for an empty range, so it is the length test that refuses empty text.
  if (text.size() != 64 || !std::all_of(text.begin(), text.end(), is_hex_digit)) {
    return std::unexpected("invalid SHA-256 value");
  }
  return {};
}

std::expected<void, std::string> validate_path_component(std::string_view text,
                                                         std::string_view label) {
  // "C:" and "c:name" are caught here, while "1:x" passes because a drive is named by a letter.
  const bool drive_prefix = text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
  // The explicit length of 3 is needed because the set starts with a NUL; without it the view
  // would end there, the set would be empty and both separators would pass. Only the exact names
  // "." and ".." are refused, so "a..b" is accepted.
  if (text.empty() || text == "." || text == ".." || drive_prefix ||
      text.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) {
    return std::unexpected("invalid " + std::string(label));
  }
  return {};
}

// Builds the one permitted address from the release settings and the record, then demands
// equality. The version and filename enter the path as they stand, so they should have passed
// their own checks before this call.
std::expected<void, std::string> validate_release_url(std::string_view url,
                                                      const FixedRuntimeMetadata& fixed,
                                                      ReleaseLocation release) {
  if (!looks_like_absolute_url(url)) {
    return std::unexpected("invalid Runtime download URL");
  }
  std::string expected_path = "/";
  expected_path.append(release.account)
      .append("/quvo-admin-releases/releases/download/webview2-v")
      .append(fixed.version)
      .append("/")
      .append(fixed.archive_filename);
  std::string expected = "https://";
  expected.append(release.host).append(expected_path);
  const auto parsed = plugins::http::parse_http_url(url);
  // Text equality alone would accept a port that comes from the host setting: with
  // "localhost:8443" as host, expected and url agree, and only the parsed parts reveal the port.
  // The test of parsed must precede the uses of its fields.
  if (url != expected || !parsed || parsed->scheme != "https" || parsed->host != release.host ||
      parsed->explicit_port || parsed->path != expected_path || parsed->target != expected_path) {
    return std::unexpected("Runtime download URL is not the pinned immutable GitHub Release");
  }
  return {};
}

std::expected<void, std::string> validate_critical_file_list(std::span<const CriticalFile> files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const CriticalFile& file = files[i];
    if (auto name = validate_path_component(file.path, "critical Runtime path"); !name) {
      return name;
    }
    if (auto digest = validate_sha256_hex(file.sha256); !digest) {
      return digest;
    }
    // Only the entries before this one are searched, so the second of two equal paths is the one
    // that fails; for the first entry the range is empty.
    const bool duplicate =
        std::any_of(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const CriticalFile& earlier) { return earlier.path == file.path; });
    if (file.size == 0 || duplicate) {
      return std::unexpected("invalid or duplicate critical Runtime file");
    }
  }
  // Extra files are allowed, but each required name must be present with the same letter case:
  // "MSEDGE.DLL" does not stand in for "msedge.dll". An empty list passes the loop above and fails
  // here.
  for (std::string_view required : required_critical_files) {
    const bool present = std::any_of(files.begin(), files.end(), [&](const CriticalFile& file) {
      return file.path == required;
    });
    if (!present) {
      return std::unexpected("missing critical Runtime file: " + std::string(required));
    }
  }
  return {};
}

std::expected<RuntimeMetadata, std::string> validate_runtime_metadata(std::string_view document,
                                                                      ReleaseLocation release) {
  auto parsed = parse_record<RuntimeMetadata>(document, "RuntimeMetadata", read_metadata);
  if (!parsed) {
    return std::unexpected("WebView2 metadata is invalid: " + parsed.error());
  }
  // Both references point into parsed, so they must not be used after it is moved out at the end.
  const RuntimeMetadata& metadata = *parsed;
  const FixedRuntimeMetadata& fixed = metadata.fixed_runtime;
  if (metadata.schema_version != 1) {
    return std::unexpected("unsupported WebView2 metadata schema");
  }
  if (auto ok = validate_path_component(metadata.bundle_identifier, "bundle identifier"); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = validate_path_component(metadata.runtime_root_directory, "Runtime root"); !ok) {
    return std::unexpected(ok.error());
  }
  const auto minimum = parse_runtime_version(metadata.minimum_fixed_version);
  if (!minimum) {
    return std::unexpected(minimum.error());
  }
  const auto pinned = parse_runtime_version(fixed.version);
  if (!pinned) {
    return std::unexpected(pinned.error());
  }
  // The Evergreen minimum is checked for its form only; its value is not compared with the pinned
  // version.
  if (auto evergreen = parse_runtime_version(metadata.minimum_evergreen_version); !evergreen) {
    return std::unexpected(evergreen.error());
  }
  // A pinned version equal to the minimum is accepted.
  if (*pinned < *minimum) {
    return std::unexpected("preferred Fixed Runtime is below the minimum");
  }
  if (fixed.architecture != "x64" || fixed.archive_size == 0) {
    return std::unexpected("unsupported Fixed Runtime architecture or archive size");
  }
  if (auto ok = validate_path_component(fixed.archive_filename, "Runtime archive filename"); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = validate_path_component(fixed.folder_name, "Runtime archive folder"); !ok) {
    return std::unexpected(ok.error());
  }
  if (fixed.archive_filename != fixed.folder_name + ".cab") {
    return std::unexpected("Runtime archive and folder names do not match");
  }
  if (auto ok = validate_sha256_hex(fixed.sha256); !ok) {
    return std::unexpected(ok.error());
  }
  // Comes after the version and archive filename checks, since the expected address is assembled
  // from those two fields.
  if (auto ok = validate_release_url(fixed.url, fixed, release); !ok) {
    return std::unexpected(ok.error());
  }
  // Both prefixes end in a slash, so a longer host name that merely begins with the same letters
  // does not match.
  if (!fixed.source_page.starts_with(developer_site_prefix) ||
      !fixed.source_url.starts_with(download_cdn_prefix)) {
    return std::unexpected("Runtime provenance URLs are invalid");
  }
  if (auto ok = validate_critical_file_list(fixed.critical_files); !ok) {
    return std::unexpected(ok.error());
  }
  // *parsed is an lvalue, so without std::move the whole record would be copied.
  return std::move(*parsed);
}

std::expected<CriticalFile, std::string> read_critical_file(const nlohmann::json& value,
                                                            const std::string& where) {
  // The lambda states its return type because its return statements yield different types, an
  // error wrapper and a record, from which none could be deduced.
  return read_record<CriticalFile>(
      value, where, [](RecordReader& reader) -> std::expected<CriticalFile, std::string> {
        CriticalFile file;
        if (auto path = reader.texts({{"path", &file.path}}); !path) {
          return std::unexpected(path.error());
        }
        auto size = reader.number("size", u64_max);
        if (!size) {
          return std::unexpected(size.error());
        }
        file.size = *size;
        if (auto sha256 = reader.texts({{"sha256", &file.sha256}}); !sha256) {
          return std::unexpected(sha256.error());
        }
        return file;
      });
}

nlohmann::ordered_json critical_files_to_json(std::span<const CriticalFile> files) {
  // Starting from array() makes an empty list come out as [] and not as null. The ordered type
  // keeps the keys of each entry in the order they are assigned.
  auto list = nlohmann::ordered_json::array();
  for (const CriticalFile& file : files) {
    nlohmann::ordered_json entry;
    entry["path"] = file.path;
    entry["size"] = file.size;
    entry["sha256"] = file.sha256;
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace quvo::webview2
