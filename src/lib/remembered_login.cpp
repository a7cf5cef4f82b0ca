#include "remembered_login.h"

#include <charconv>
#include <chrono>

namespace quvo::remembered_login {
namespace {

constexpr std::string_view wrong_window = "保存的登录信息仅允许在登录窗口访问";
constexpr std::string_view clock_before_epoch = "系统时间无效，无法读取登录信息";
constexpr std::string_view clock_out_of_range = "系统时间超出支持范围";
constexpr std::string_view bad_address_or_account = "API 地址和账号格式无效";
constexpr std::string_view bad_address = "API 地址格式无效";
constexpr std::string_view empty_account = "账号不能为空";
constexpr std::string_view empty_save_argument = "API 地址、账号和密码不能为空";
constexpr std::string_view unsupported_version = "保存的登录信息版本不受支持";
constexpr std::string_view open_failed = "无法访问系统凭据库: ";
constexpr std::string_view read_failed = "无法读取系统保存的登录信息: ";
constexpr std::string_view write_failed = "无法保存登录信息: ";
constexpr std::string_view delete_failed = "无法清除保存的登录信息: ";

std::unexpected<Sentence> fail(std::string_view sentence) {
  return std::unexpected(Sentence(sentence));
}
std::unexpected<Sentence> fail(std::string_view prefix, const CredentialError& error) {
  return std::unexpected(Sentence(prefix) + error.description);
}

bool has_lf_or_nul(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.find('\0') != std::string_view::npos;
}

// Decodes one UTF-8 sequence starting at `pos`; nullopt for a malformed one.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  std::size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    return std::pair{char32_t{lead}, std::size_t{1}};
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + length > s.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(s[pos + i]);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  return std::pair{cp, length};
}

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Unsigned decimal with an optional leading "+"; anything else, or out of range, is no number.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

bool is_fresh(std::uint64_t saved_at, std::uint64_t now) {
  return saved_at <= now && now - saved_at < validity_millis;
}

std::expected<CredentialEntry, Sentence> credential_entry(const Environment& env,
                                                          std::string_view user) {
  auto store = env.store();
  if (!store) {
    return fail(open_failed, store.error());
  }
  auto entry = open_credential_entry(**store, {std::string(credential_service), std::string(user)});
  if (!entry) {
    return fail(open_failed, entry.error());
  }
  return std::move(*entry);
}

std::expected<CredentialEntry, Sentence> open_remembered_login_entry(const Environment& env,
                                                                     std::string_view api_base_url,
                                                                     std::string_view account) {
  const auto address = trim_unicode_whitespace(api_base_url);
  const auto name = trim_unicode_whitespace(account);
  if (address.empty() || name.empty() || has_lf_or_nul(address) || has_lf_or_nul(name)) {
    return fail(bad_address_or_account);
  }
  std::string user;
  user.reserve(address.size() + 1 + name.size());
  user.append(address).append("\n").append(name);
  return credential_entry(env, user);
}

// Removes an entry that can no longer be used; a missing entry is already gone.
std::expected<void, Sentence> delete_entry(const CredentialEntry& entry) {
  auto removed = entry.remove();
  if (!removed) {
    return fail(delete_failed, removed.error());
  }
  return {};
}

// The fresh password of an entry, or nothing; expired and malformed entries are deleted.
std::expected<std::optional<std::string>, Sentence> load_remembered_login(
    const Environment& env, std::string_view api_base_url, std::string_view account) {
  auto entry = open_remembered_login_entry(env, api_base_url, account);
  if (!entry) {
    return std::unexpected(std::move(entry.error()));
  }
  auto secret = entry->read();
  if (!secret) {
    return fail(read_failed, secret.error());
  }
  if (!*secret) {
    return std::optional<std::string>{};
  }
  auto parsed = parse_remembered_login_blob(**secret);
  switch (parsed.kind) {
    case ParsedBlob::Kind::valid: {
      auto now = env.now_unix_millis();
      if (!now) {
        return std::unexpected(std::move(now.error()));
      }
      if (is_fresh(parsed.saved_at, *now)) {
        return std::optional<std::string>(std::move(parsed.password));
      }
      break;
    }
    case ParsedBlob::Kind::unsupported_version:
      return fail(unsupported_version);
    case ParsedBlob::Kind::invalid:
      break;
  }
  if (auto deleted = delete_entry(*entry); !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  return std::optional<std::string>{};
}

// Account names of the old single-entry record, which is removed once read.
std::expected<std::vector<std::string>, Sentence> migrate_legacy_entry(const Environment& env) {
  auto entry = credential_entry(env, legacy_user);
  if (!entry) {
    return std::unexpected(std::move(entry.error()));
  }
  auto secret = entry->read();
  if (!secret) {
    return fail(read_failed, secret.error());
  }
  std::vector<std::string> candidates;
  if (!*secret) {
    return candidates;
  }
  const std::string_view text = **secret;
  if (text.size() >= blob_magic.size() && text.starts_with(blob_magic)) {
    return candidates;
  }
  if (const auto lf = text.find('\n'); lf != std::string_view::npos) {
    const auto name = trim_unicode_whitespace(text.substr(0, lf));
    if (!name.empty() && lf + 1 < text.size()) {
      candidates.emplace_back(name);
    }
  }
  if (auto deleted = delete_entry(*entry); !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  return candidates;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<std::uint64_t, Sentence> unix_millis_at(std::chrono::system_clock::time_point t) {
  const auto since_epoch = t.time_since_epoch();
  if (since_epoch < since_epoch.zero()) {
    return fail(clock_before_epoch);
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  std::uint64_t millis = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(seconds.count()), 1000u, &millis) ||
      __builtin_add_overflow(millis, static_cast<std::uint64_t>(nanos.count()) / 1'000'000u,
                             &millis)) {
    return fail(clock_out_of_range);
  }
  return millis;
}

std::expected<std::uint64_t, Sentence> now_unix_millis() {
  return unix_millis_at(std::chrono::system_clock::now());
}

Environment system_environment() {
  return {.store = [] { return default_credential_store(); },
          .now_unix_millis = [] { return now_unix_millis(); }};
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = decode_at(text, begin);
    if (!decoded || !is_unicode_whitespace(decoded->first)) {
      break;
    }
    begin += decoded->second;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto decoded = decode_at(text, start);
    if (!decoded || start + decoded->second != end || !is_unicode_whitespace(decoded->first)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string format_remembered_login_blob(std::string_view password, std::uint64_t saved_at) {
  std::string blob;
  blob.reserve(blob_magic.size() + 24 + password.size());
  blob.append(blob_magic).append("\n1\n").append(std::to_string(saved_at)).append("\n");
  blob.append(password);
  return blob;
}

ParsedBlob parse_remembered_login_blob(std::string_view text) {
  const ParsedBlob invalid{};
  if (text.size() < blob_magic.size() + 1 || !text.starts_with(blob_magic) ||
      text[blob_magic.size()] != '\n') {
    return invalid;
  }
  text.remove_prefix(blob_magic.size() + 1);
  const auto version_end = text.find('\n');
  if (version_end == std::string_view::npos) {
    return invalid;
  }
  const auto version = parse_unsigned<std::uint8_t>(text.substr(0, version_end));
  if (!version) {
    return invalid;
  }
  if (*version != 1) {
    return {.kind = ParsedBlob::Kind::unsupported_version, .saved_at = 0, .password = {}};
  }
  text.remove_prefix(version_end + 1);
  const auto saved_at_end = text.find('\n');
  if (saved_at_end == std::string_view::npos) {
    return invalid;
  }
  const auto saved_at = parse_unsigned<std::uint64_t>(text.substr(0, saved_at_end));
  if (!saved_at) {
    return invalid;
  }
  text.remove_prefix(saved_at_end + 1);
  if (text.empty()) {
    return invalid;
  }
  return {.kind = ParsedBlob::Kind::valid, .saved_at = *saved_at, .password = std::string(text)};
}

std::expected<std::optional<RememberedLogin>, Sentence> read_remembered_login(
    const Environment& env, std::string_view caller, std::string_view api_base_url,
    std::string_view account) {
  if (caller != login_window_label) {
    return fail(wrong_window);
  }
  const auto name = trim_unicode_whitespace(account);
  if (name.empty()) {
    return fail(empty_account);
  }
  auto password = load_remembered_login(env, api_base_url, name);
  if (!password) {
    return std::unexpected(std::move(password.error()));
  }
  if (!*password) {
    return std::optional<RememberedLogin>{};
  }
  return RememberedLogin{.account = std::string(name), .password = std::move(**password)};
}

std::expected<void, Sentence> save_remembered_login(const Environment& env, std::string_view caller,
                                                    std::string_view api_base_url,
                                                    std::string_view account,
                                                    std::string_view password) {
  if (caller != login_window_label) {
    return fail(wrong_window);
  }
  if (trim_unicode_whitespace(api_base_url).empty() || trim_unicode_whitespace(account).empty() ||
      password.empty()) {
    return fail(empty_save_argument);
  }
  auto entry = open_remembered_login_entry(env, api_base_url, account);
  if (!entry) {
    return std::unexpected(std::move(entry.error()));
  }
  auto existing = entry->read();
  if (!existing) {
    return fail(read_failed, existing.error());
  }
  // An entry written by a newer version of the program is never overwritten.
  if (*existing &&
      parse_remembered_login_blob(**existing).kind == ParsedBlob::Kind::unsupported_version) {
    return fail(unsupported_version);
  }
  auto now = env.now_unix_millis();
  if (!now) {
    return std::unexpected(std::move(now.error()));
  }
  if (auto written = entry->write(format_remembered_login_blob(password, *now)); !written) {
    return fail(write_failed, written.error());
  }
  return {};
}

std::expected<void, Sentence> clear_remembered_login(const Environment& env,
                                                     std::string_view caller,
                                                     std::string_view api_base_url,
                                                     std::string_view account) {
  if (caller != login_window_label) {
    return fail(wrong_window);
  }
  auto entry = open_remembered_login_entry(env, api_base_url, account);
  if (!entry) {
    return std::unexpected(std::move(entry.error()));
  }
  return delete_entry(*entry);
}

std::expected<std::vector<RememberedAccount>, Sentence> list_remembered_accounts(
    const Environment& env, std::string_view caller, std::string_view api_base_url,
    const std::vector<std::string>& accounts) {
  if (caller != login_window_label) {
    return fail(wrong_window);
  }
  if (trim_unicode_whitespace(api_base_url).empty() || has_lf_or_nul(api_base_url)) {
    return fail(bad_address);
  }
  std::vector<std::string> candidates;
  if (accounts.empty()) {
    auto migrated = migrate_legacy_entry(env);
    if (!migrated) {
      return std::unexpected(std::move(migrated.error()));
    }
    candidates = std::move(*migrated);
  } else {
    candidates = accounts;
  }

  std::vector<std::string_view> kept;
  for (const auto& candidate : candidates) {
    const auto name = trim_unicode_whitespace(candidate);
    if (name.empty() || has_lf_or_nul(name)) {
      continue;
    }
    bool duplicate = false;
    for (auto earlier : kept) {
      duplicate = duplicate || equal_ignoring_ascii_case(earlier, name);
    }
    if (!duplicate) {
      kept.push_back(name);
    }
  }

  std::vector<RememberedAccount> listed;
  listed.reserve(kept.size());
  for (auto name : kept) {
    auto password = load_remembered_login(env, api_base_url, name);
    if (!password) {
      return std::unexpected(std::move(password.error()));
    }
    listed.push_back({.account = std::string(name), .expired = !password->has_value()});
  }
  return listed;
}

}  // namespace quvo::remembered_login
