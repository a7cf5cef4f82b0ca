// Windows Credential Manager binding: generic credentials with enterprise persistence, target
// name "<user>.<service>", the secret stored as UTF-16LE without terminator.
#include <windows.h>
// wincred.h needs the types of windows.h.
#include <wincred.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "credential_store.h"

namespace quvo {
namespace {

// Windows documents these limits for generic credentials but Wine does not enforce them.
constexpr std::size_t max_user_name_units = CRED_MAX_USERNAME_LENGTH;               // 513
// The dot counts too: with a user of one unit, the service may have at most 32,765 units.
constexpr std::size_t max_target_name_units = CRED_MAX_GENERIC_TARGET_NAME_LENGTH;  // 32,767
// MinGW's wincred.h still has the old 512; current Windows allows 5 × 512 bytes.
constexpr std::size_t max_secret_bytes = 5 * 512;

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own buffer, hence the cast of
  // buffer's address. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are
  // supplied for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // The buffer comes from LocalAlloc and must go back through LocalFree. On failure it is still
  // null and nothing is freed.
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
  std::string text;
  if (length > 0) {
    // The first call only measures, the second one writes into the resized string.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                          nullptr, nullptr);
    if (bytes > 0) {
      text.resize(static_cast<std::size_t>(bytes));
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), bytes, nullptr,
                          nullptr);
    }
    // System messages end in a full stop and a line break. "Access is denied.\r\n" for code 5 thus
    // becomes "Access is denied (Windows error 5)".
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
  }
  // A 32-bit code has at most ten digits, so sixteen characters hold it with its terminator.
  char code_text[16];
  std::snprintf(code_text, sizeof code_text, "%lu", static_cast<unsigned long>(code));
  return text.empty() ? "Windows error " + std::string(code_text)
                      : text + " (Windows error " + code_text + ")";
}

// The code is a parameter because building the text calls other functions that may change the
// thread's last error.
CredentialError system_error(std::string_view step, DWORD code) {
  return {std::string(step) + ": " + system_message(code)};
}

std::expected<std::wstring, CredentialError> to_utf16(std::string_view text,
                                                      std::string_view what) {
  // MultiByteToWideChar fails on a length of zero, so without this branch an empty secret would be
  // reported as invalid UTF-8.
  if (text.empty()) {
    return std::wstring();
  }
  // MB_ERR_INVALID_CHARS makes bad input fail instead of being replaced by other characters. The
  // explicit length means that no terminator is counted and that a NUL inside a secret is
  // converted like other characters.
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                        static_cast<int>(text.size()), nullptr, 0);
  if (units <= 0) {
    return std::unexpected(CredentialError{std::string(what) + " is not valid UTF-8"});
  }
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), units);
  return wide;
}

std::expected<std::string, CredentialError> to_utf8(const wchar_t* wide, std::size_t units) {
  if (units == 0) {
    return std::string();
  }
  // WC_ERR_INVALID_CHARS rejects a lone surrogate instead of silently replacing it, so a damaged
  // secret is reported and not returned altered.
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide,
                                        static_cast<int>(units), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) {
    return std::unexpected(CredentialError{"the stored secret is not valid UTF-16"});
  }
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, static_cast<int>(units), text.data(),
                      bytes, nullptr, nullptr);
  return text;
}

// CredFree releases the whole block from CredReadW, names and blob included, so the blob must be
// copied out while the owner is alive.
struct CredFreeDeleter {
  void operator()(CREDENTIALW* c) const { CredFree(c); }
};

// The target is what entries are found by; the user is only written into the record.
struct WideKey {
  std::wstring target;
  std::wstring user;
};

// Keeps no state. Reading, writing, removing and check_key all start with wide_key, so a key
// refused by the check is refused by the operations with the same error.
class WindowsCredentialStore final : public CredentialStore {
 public:
  std::expected<void, CredentialError> check_key(const CredentialKey& key) override {
    auto wide = wide_key(key);
    if (!wide) {
      return std::unexpected(wide.error());
    }
    return {};
  }

  // The Credential Manager answers at once, so each operation completes before it returns.
  void read(const CredentialKey& key, CredentialDone<std::optional<std::string>> done) override {
    done(read_now(key));
  }
  void write(const CredentialKey& key, std::string secret, CredentialDone<void> done) override {
    done(write_now(key, secret));
  }
  void remove(const CredentialKey& key, CredentialDone<CredentialDeleteOutcome> done) override {
    done(remove_now(key));
  }

 private:
  std::expected<std::optional<std::string>, CredentialError> read_now(const CredentialKey& key) {
    auto wide = wide_key(key);
    if (!wide) {
      return std::unexpected(wide.error());
    }
    CREDENTIALW* raw = nullptr;
    if (!CredReadW(wide->target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
      // Read straight after the failure, before another call can overwrite it.
      const DWORD code = GetLastError();
      // A missing entry is a normal answer, an empty optional, and not an error.
      if (code == ERROR_NOT_FOUND) {
        return std::optional<std::string>{};
      }
      return std::unexpected(system_error("CredReadW failed", code));
    }
    std::unique_ptr<CREDENTIALW, CredFreeDeleter> credential(raw);
    const DWORD size = credential->CredentialBlobSize;
    // UTF-16 needs two bytes per unit, so an odd size cannot be text of this format. Halving it
    // without this check would make the copy below write one byte past the vector.
    if (size % 2 != 0) {
      return std::unexpected(CredentialError{"the stored secret has an odd number of bytes"});
    }
    std::vector<wchar_t> units(size / 2);
    // An empty secret is written with a null blob, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (size > 0) {
      std::memcpy(units.data(), credential->CredentialBlob, size);
    }
    auto text = to_utf8(units.data(), units.size());
    if (!text) {
      return std::unexpected(text.error());
    }
    return std::optional<std::string>(std::move(*text));
  }

  std::expected<void, CredentialError> write_now(const CredentialKey& key,
                                                 std::string_view secret) {
    auto wide = wide_key(key);
    if (!wide) {
      return std::unexpected(wide.error());
    }
    auto wide_secret = to_utf16(secret, "the secret");
    if (!wide_secret) {
      return std::unexpected(wide_secret.error());
    }
    // wchar_t has two bytes on Windows: 1,280 units make 2,560 bytes and just fit, 1,281 make
    // 2,562 and are refused.
    const std::size_t bytes = wide_secret->size() * sizeof(wchar_t);
    if (bytes > max_secret_bytes) {
      return std::unexpected(CredentialError{
          "the secret is too long: " + std::to_string(wide_secret->size()) +
          " UTF-16 code units, at most " + std::to_string(max_secret_bytes / 2) + " allowed"});
    }
    // Zeroed first, so the fields not set below are null or 0. The struct only points into wide
    // and wide_secret, which must stay alive and unchanged until CredWriteW returns.
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = wide->target.data();
    credential.UserName = wide->user.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    // Cannot be cut off by the cast, since the length check above keeps it at 2,560 or less.
    credential.CredentialBlobSize = static_cast<DWORD>(bytes);
    credential.CredentialBlob = bytes > 0 ? reinterpret_cast<LPBYTE>(wide_secret->data()) : nullptr;
    // A credential with the same target and type is replaced.
    if (!CredWriteW(&credential, 0)) {
      return std::unexpected(system_error("CredWriteW failed", GetLastError()));
    }
    return {};
  }

  std::expected<CredentialDeleteOutcome, CredentialError> remove_now(const CredentialKey& key) {
    auto wide = wide_key(key);
    if (!wide) {
      return std::unexpected(wide.error());
    }
    if (!CredDeleteW(wide->target.c_str(), CRED_TYPE_GENERIC, 0)) {
      const DWORD code = GetLastError();
      // Removing what is not there succeeds with no_entry, so callers may repeat a removal.
      if (code == ERROR_NOT_FOUND) {
        return CredentialDeleteOutcome::no_entry;
      }
      return std::unexpected(system_error("CredDeleteW failed", code));
    }
    return CredentialDeleteOutcome::deleted;
  }

  // Checks and converts in one step. The order matters for the messages: the user is converted
  // alone first, so a later failure of the joined target name comes from the service.
  static std::expected<WideKey, CredentialError> wide_key(const CredentialKey& key) {
    if (key.service.empty() || key.user.empty()) {
      return std::unexpected(CredentialError{"service and user must not be empty"});
    }
    // The API takes NUL-terminated names, so a NUL would silently shorten the key.
    if (key.service.find('\0') != std::string::npos || key.user.find('\0') != std::string::npos) {
      return std::unexpected(CredentialError{"service and user must not contain NUL"});
    }
    auto user = to_utf16(key.user, "the user");
    if (!user) {
      return std::unexpected(user.error());
    }
    // User "ops" and service "svc" give the target "ops.svc". Changing this layout would make
    // existing entries unreachable.
    auto target = to_utf16(key.user + "." + key.service, "the target name");
    if (!target) {
      return std::unexpected(target.error());
    }
    // Measured after conversion, because the limits count UTF-16 units: 513 CJK characters of
    // three UTF-8 bytes each are 1,539 bytes and still pass.
    if (user->size() > max_user_name_units) {
      return std::unexpected(CredentialError{
          "the user name is too long: " + std::to_string(user->size()) +
          " UTF-16 code units, at most " + std::to_string(max_user_name_units) + " allowed"});
    }
    if (target->size() > max_target_name_units) {
      return std::unexpected(CredentialError{
          "the target name is too long: " + std::to_string(target->size()) +
          " UTF-16 code units, at most " + std::to_string(max_target_name_units) + " allowed"});
    }
    return WideKey{std::move(*target), std::move(*user)};
  }
};

}  // namespace

// Callers share this one object and must not delete it. The expected type is for the common
// interface; this version has no failing path.
std::expected<CredentialStore*, CredentialError> default_credential_store() {
  // The Credential Manager needs no set-up; the store is still made once per process.
  static WindowsCredentialStore store;
  return &store;
}

}  // namespace quvo
