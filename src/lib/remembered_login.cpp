/*
 * Stores, reads, clears and lists sign-in passwords in the credential store, one entry per address
 * and account pair. Each command body first checks the calling window and its arguments, then
 * opens an entry and continues in callbacks, because the store may answer late. A secret is a
 * small text blob with a version and a save time; reading parses it, checks its age and deletes
 * what is expired or malformed, but leaves blobs of an unknown version alone. Listing goes through
 * the same read for each account, so it deletes stale entries as well. Callbacks hold copies of
 * what they need, since the caller's views may be gone by then.
 */
#include "remembered_login.h"

#include <charconv>
#include <chrono>
#include <memory>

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
// This sentence and the next three end in a colon and a space because the store's own error
// description is appended to them.
constexpr std::string_view open_failed = "无法访问系统凭据库: ";
constexpr std::string_view read_failed = "无法读取系统保存的登录信息: ";
constexpr std::string_view write_failed = "无法保存登录信息: ";
constexpr std::string_view delete_failed = "无法清除保存的登录信息: ";

// The result converts to any std::expected whose error is a Sentence, so the same helper serves
// replies of every value type.
std::unexpected<Sentence> fail(std::string_view sentence) {
  return std::unexpected(Sentence(sentence));
}
std::unexpected<Sentence> fail(std::string_view prefix, const CredentialError& error) {
  return std::unexpected(Sentence(prefix) + error.description);
}

// A line feed separates address and account in the entry's user name, so neither part may contain
// one.
bool has_lf_or_nul(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.find('\0') != std::string_view::npos;
}

// Decodes one UTF-8 sequence starting at `pos`; nullopt for a malformed one.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t pos) {
  // The lead byte gives the length and the first bits of the code point. For E3 80 80 the length
  // is 3 and cp starts at 3; the two following bytes add six zero bits each, giving 0x3000. The
  // caller must pass a pos inside the text.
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
  // A sequence cut off by the end of the text is refused here, before the loop would read past it.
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
  // std::from_chars does not take a plus sign, so it is removed first. A lone "+" then leaves an
  // empty text, which is no number.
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
  // A value too large for T ends here: "300" is all digits but does not fit std::uint8_t.
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The order of the two tests matters: with saved_at above now, the unsigned subtraction would
// wrap. An entry dated in the future is therefore not fresh. One saved at 1000 is fresh up to
// 604800999 and expired at 604801000.
bool is_fresh(std::uint64_t saved_at, std::uint64_t now) {
  return saved_at <= now && now - saved_at < validity_millis;
}

// Opens the entry for a given user name under the common service name. A failing store and a
// failing entry give the same opening sentence, each with its own description.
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

// Both parts are trimmed before they are checked and joined, so spaces around an address or
// account lead to the same entry. Reading, saving and clearing all come through here and therefore
// agree on the key.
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
  // Address "a" and account "b" give "a\nb". As neither part can hold a line feed, two different
  // pairs never share a key, and no pair can equal legacy_user, which has none.
  user.append(address).append("\n").append(name);
  return credential_entry(env, user);
}

// Removes an entry that can no longer be used; a missing entry is already gone.
void delete_entry(const CredentialEntry& entry, Reply<void> done) {
  entry.remove(
      [done = std::move(done)](std::expected<CredentialDeleteOutcome, CredentialError> removed) {
        // Only an error counts as failure. The outcome value is not looked at, so any outcome the
        // store reports without an error is a success.
        if (!removed) {
          done(fail(delete_failed, removed.error()));
          return;
        }
        done({});
      });
}

// The fresh password of an entry, or nothing; expired and malformed entries are deleted.
void load_remembered_login(const Environment& env, std::string_view api_base_url,
                           std::string_view account, Reply<std::optional<std::string>> done) {
  auto entry = open_remembered_login_entry(env, api_base_url, account);
  if (!entry) {
    done(std::unexpected(std::move(entry.error())));
    return;
  }
  // env and the entry are copied into the callback because the answer may arrive after this
  // function has returned.
  entry->read([env, entry = *entry, done = std::move(done)](
                  std::expected<std::optional<std::string>, CredentialError> secret) {
    if (!secret) {
      done(fail(read_failed, secret.error()));
      return;
    }
    // No entry is not an error: the reply is an empty optional, the same as for an expired one.
    if (!*secret) {
      done(std::optional<std::string>{});
      return;
    }
    auto parsed = parse_remembered_login_blob(**secret);
    switch (parsed.kind) {
      case ParsedBlob::Kind::valid: {
        // The clock is asked only once the blob has proved valid. If it fails, the reply is an
        // error and the entry stays, since its age is unknown.
        auto now = env.now_unix_millis();
        if (!now) {
          done(std::unexpected(std::move(now.error())));
          return;
        }
        if (is_fresh(parsed.saved_at, *now)) {
          done(std::optional<std::string>(std::move(parsed.password)));
          return;
        }
        // An expired entry leaves the switch and joins the malformed ones at the deletion below.
        break;
      }
      case ParsedBlob::Kind::unsupported_version:
        // Returns instead of breaking, so a blob of another version is reported but not deleted.
        done(fail(unsupported_version));
        return;
      case ParsedBlob::Kind::invalid:
        break;
    }
    // The reply waits for the deletion. If that fails the caller gets the error, not an empty
    // result.
    delete_entry(entry, [done](std::expected<void, Sentence> deleted) {
      if (!deleted) {
        done(std::unexpected(std::move(deleted.error())));
        return;
      }
      done(std::optional<std::string>{});
    });
  });
}

// Account names of the old single-entry record, which is removed once read.
void migrate_legacy_entry(const Environment& env, Reply<std::vector<std::string>> done) {
  auto entry = credential_entry(env, legacy_user);
  if (!entry) {
    done(std::unexpected(std::move(entry.error())));
    return;
  }
  entry->read([entry = *entry, done = std::move(done)](
                  std::expected<std::optional<std::string>, CredentialError> secret) {
    if (!secret) {
      done(fail(read_failed, secret.error()));
      return;
    }
    std::vector<std::string> candidates;
    if (!*secret) {
      done(std::move(candidates));
      return;
    }
    const std::string_view text = **secret;
    // An entry in the current blob format is not a legacy record; it is left in place and yields
    // no name.
    if (text.size() >= blob_magic.size() && text.starts_with(blob_magic)) {
      done(std::move(candidates));
      return;
    }
    // The account is the text before the first line feed, and it counts only if something follows
    // that line feed. "anna\nx" yields anna, while "anna\n" and "anna" yield nothing.
    if (const auto lf = text.find('\n'); lf != std::string_view::npos) {
      const auto name = trim_unicode_whitespace(text.substr(0, lf));
      if (!name.empty() && lf + 1 < text.size()) {
        candidates.emplace_back(name);
      }
    }
    // The record is removed even when it yielded no name. The names are handed on only after the
    // removal has succeeded.
    delete_entry(entry, [done, candidates = std::move(candidates)](
                            std::expected<void, Sentence> deleted) mutable {
      if (!deleted) {
        done(std::unexpected(std::move(deleted.error())));
        return;
      }
      done(std::move(candidates));
    });
  });
}

// Loads each kept account in turn and answers once with all of them or the first error. A
// store that answers at once must not grow the stack with the number of accounts, so the
// accounts are walked in a loop that a late answer resumes.
class AccountListing : public std::enable_shared_from_this<AccountListing> {
 public:
  // The object must be owned by a shared_ptr, because resume calls shared_from_this. The pending
  // callback then holds the only reference needed to keep it alive.
  AccountListing(Environment env, std::string api_base_url, std::vector<std::string> names,
                 Reply<std::vector<RememberedAccount>> done)
      : env_(std::move(env)),
        api_base_url_(std::move(api_base_url)),
        names_(std::move(names)),
        done_(std::move(done)) {
    listed_.reserve(names_.size());
  }

  // Starts the walk and also continues it after a late answer. The size of listed_ is the index of
  // the next name, so no separate position is kept. With no names the loop is skipped and an empty
  // list is answered.
  void resume() {
    walking_ = true;
    while (!failed_ && listed_.size() < names_.size()) {
      // Must be set before the call: loaded clears it, and if the answer has already come, the
      // test below sees false and the loop goes on.
      waiting_ = true;
      load_remembered_login(
          env_, api_base_url_, names_[listed_.size()],
          [self = shared_from_this()](std::expected<std::optional<std::string>, Sentence> got) {
            self->loaded(std::move(got));
          });
      if (waiting_) {
        walking_ = false;  // the answer comes later and resumes the walk
        return;
      }
    }
    walking_ = false;
    // After a failure loaded has already replied, so replying here as well would answer twice.
    if (!failed_) {
      done_(std::move(listed_));
    }
  }

 private:
  void loaded(std::expected<std::optional<std::string>, Sentence> got) {
    waiting_ = false;
    if (!got) {
      failed_ = true;
      done_(std::unexpected(std::move(got.error())));
      return;
    }
    // Expired is true whenever no password came back, which covers a missing or malformed entry as
    // well as one that was too old.
    listed_.push_back({.account = names_[listed_.size()], .expired = !got->has_value()});
    // While walking_ is set, the loop in resume is still on the stack and picks up the next name
    // itself. Only a late answer has to restart it.
    if (!walking_) {
      resume();
    }
  }

  Environment env_;
  std::string api_base_url_;
  std::vector<std::string> names_;
  Reply<std::vector<RememberedAccount>> done_;
  std::vector<RememberedAccount> listed_;
  bool walking_ = false;
  bool waiting_ = false;
  bool failed_ = false;
};

// Folds only A to Z, so "Anna" equals "ANNA", while letters outside ASCII must match byte for
// byte.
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

// Splits the time into whole seconds and a rest: 1.5 s gives 1 second and 500000000 ns, hence 1000
// + 500 = 1500. The check for negative times has to come first, because the counts are cast to
// unsigned below.
std::expected<std::uint64_t, Sentence> unix_millis_at(std::chrono::system_clock::time_point t) {
  const auto since_epoch = t.time_since_epoch();
  if (since_epoch < since_epoch.zero()) {
    return fail(clock_before_epoch);
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  std::uint64_t millis = 0;
  // The builtins return true on overflow, so a time that does not fit 64 bits becomes an error
  // instead of a wrapped, much earlier one.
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

// Returns a view into the given text, so the result is valid only as long as that text. Malformed
// UTF-8 stops the trimming at that end and is kept. A text of nothing but white space gives an
// empty view.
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
    // Steps back over continuation bytes to the start of the last character. For a trailing
    // U+3000, bytes E3 80 80, it moves from the last 80 to E3.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto decoded = decode_at(text, start);
    // The decoded length must reach exactly to end. A space followed by a stray 80 byte decodes as
    // one byte where two are left, so trimming stops.
    if (!decoded || start + decoded->second != end || !is_unicode_whitespace(decoded->first)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string format_remembered_login_blob(std::string_view password, std::uint64_t saved_at) {
  std::string blob;
  // 24 covers the rest of the header: three characters for the version line with its line feeds,
  // up to 20 digits of a 64-bit number and the last line feed.
  blob.reserve(blob_magic.size() + 24 + password.size());
  blob.append(blob_magic).append("\n1\n").append(std::to_string(saved_at)).append("\n");
  blob.append(password);
  return blob;
}

// Peels off one header line at a time: magic, version, save time. What remains is the password,
// taken whole, so it may itself contain line feeds.
ParsedBlob parse_remembered_login_blob(std::string_view text) {
  const ParsedBlob invalid{};
  // The size test comes first because the last condition reads the character just after the magic.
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
  // The version is judged before the remaining lines are looked at, so a blob of version 2 is
  // reported as unsupported whatever follows.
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
  // An empty password makes the blob invalid; save_remembered_login refuses to store one.
  if (text.empty()) {
    return invalid;
  }
  return {.kind = ParsedBlob::Kind::valid, .saved_at = *saved_at, .password = std::string(text)};
}

void read_remembered_login(const Environment& env, std::string_view caller,
                           std::string_view api_base_url, std::string_view account,
                           Reply<std::optional<RememberedLogin>> done) {
  if (caller != login_window_label) {
    done(fail(wrong_window));
    return;
  }
  const auto name = trim_unicode_whitespace(account);
  if (name.empty()) {
    done(fail(empty_account));
    return;
  }
  // The reply carries the trimmed account and not the caller's spelling. It is copied into a
  // string because name is only a view of the argument.
  load_remembered_login(env, api_base_url, name,
                        [name = std::string(name), done = std::move(done)](
                            std::expected<std::optional<std::string>, Sentence> password) {
                          if (!password) {
                            done(std::unexpected(std::move(password.error())));
                            return;
                          }
                          if (!*password) {
                            done(std::optional<RememberedLogin>{});
                            return;
                          }
                          done(RememberedLogin{.account = name, .password = std::move(**password)});
                        });
}

void save_remembered_login(const Environment& env, std::string_view caller,
                           std::string_view api_base_url, std::string_view account,
                           std::string_view password, Reply<void> done) {
  if (caller != login_window_label) {
    done(fail(wrong_window));
    return;
  }
  // Only the address and account are trimmed for this test. A password of spaces is accepted and
  // stored unchanged.
  if (trim_unicode_whitespace(api_base_url).empty() || trim_unicode_whitespace(account).empty() ||
      password.empty()) {
    done(fail(empty_save_argument));
    return;
  }
  auto entry = open_remembered_login_entry(env, api_base_url, account);
  if (!entry) {
    done(std::unexpected(std::move(entry.error())));
    return;
  }
  // Reads before writing so that an entry of an unsupported version can be noticed. A missing,
  // malformed, expired or valid entry is simply replaced. The password is copied because the view
  // may not outlive this call.
  entry->read([env, entry = *entry, password = std::string(password), done = std::move(done)](
                  std::expected<std::optional<std::string>, CredentialError> existing) {
    if (!existing) {
      done(fail(read_failed, existing.error()));
      return;
    }
    // An entry written by a newer version of the program is never overwritten.
    if (*existing &&
        parse_remembered_login_blob(**existing).kind == ParsedBlob::Kind::unsupported_version) {
      done(fail(unsupported_version));
      return;
    }
    // The time is taken after the read has answered, so a long wait for the store does not shorten
    // the validity.
    auto now = env.now_unix_millis();
    if (!now) {
      done(std::unexpected(std::move(now.error())));
      return;
    }
    entry.write(format_remembered_login_blob(password, *now),
                [done](std::expected<void, CredentialError> written) {
                  if (!written) {
                    done(fail(write_failed, written.error()));
                    return;
                  }
                  done({});
                });
  });
}

void clear_remembered_login(const Environment& env, std::string_view caller,
                            std::string_view api_base_url, std::string_view account,
                            Reply<void> done) {
  if (caller != login_window_label) {
    done(fail(wrong_window));
    return;
  }
  auto entry = open_remembered_login_entry(env, api_base_url, account);
  if (!entry) {
    done(std::unexpected(std::move(entry.error())));
    return;
  }
  // Deletes without reading, so clearing also removes an entry whose blob version is unsupported.
  delete_entry(*entry, std::move(done));
}

void list_remembered_accounts(const Environment& env, std::string_view caller,
                              std::string_view api_base_url,
                              const std::vector<std::string>& accounts,
                              Reply<std::vector<RememberedAccount>> done) {
  if (caller != login_window_label) {
    done(fail(wrong_window));
    return;
  }
  if (trim_unicode_whitespace(api_base_url).empty() || has_lf_or_nul(api_base_url)) {
    done(fail(bad_address));
    return;
  }
  // Holds its own copies of env and the address, because after a migration it runs from a
  // callback, possibly when this function has long returned.
  auto list = [env, api = std::string(api_base_url)](const std::vector<std::string>& candidates,
                                                     Reply<std::vector<RememberedAccount>> done) {
    std::vector<std::string> kept;
    for (const auto& candidate : candidates) {
      const auto name = trim_unicode_whitespace(candidate);
      if (name.empty() || has_lf_or_nul(name)) {
        continue;
      }
      bool duplicate = false;
      for (const auto& earlier : kept) {
        // The first spelling wins: "Anna", " ANNA " and "Bob" leave "Anna" and "Bob". Blank names
        // and names with a line feed or NUL are skipped without an error, so one bad name does not
        // spoil the list.
        duplicate = duplicate || equal_ignoring_ascii_case(earlier, name);
      }
      if (!duplicate) {
        kept.emplace_back(name);
      }
    }
    // The temporary pointer may go at the end of this statement; a pending load keeps the listing
    // alive through its callback.
    std::make_shared<AccountListing>(env, api, std::move(kept), std::move(done))->resume();
  };
  if (!accounts.empty()) {
    list(accounts, std::move(done));
    return;
  }
  // Only a caller without any account names triggers the migration. The names found then pass
  // through the same filter and loading as given ones.
  migrate_legacy_entry(env, [list, done = std::move(done)](
                                std::expected<std::vector<std::string>, Sentence> migrated) {
    if (!migrated) {
      done(std::unexpected(std::move(migrated.error())));
      return;
    }
    list(*migrated, done);
  });
}

}  // namespace quvo::remembered_login
