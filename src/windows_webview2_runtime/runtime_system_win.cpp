// The platform seams over Win32.
#include <windows.h>

#include <bcrypt.h>

#include <utility>

#include "common/text.h"
#include "runtime_system.h"

namespace quvo::webview2 {
namespace {

// Closes its handle at the end of the scope; copying is deleted because two owners would close it
// twice. Null and INVALID_HANDLE_VALUE both count as no handle, since Win32 calls report failure
// with one or the other.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
  }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// A name that cannot be converted becomes an empty string, so callers get no error from here.
std::wstring wide(std::string_view name) {
  return plugins::utf8_to_wide(name).value_or(std::wstring());
}

class Win32Environment final : public Environment {
 public:
  std::optional<fs::path> get(std::string_view name) override {
    const std::wstring key = wide(name);
    std::wstring value(256, L'\0');
    // The call answers the length without the terminator when the value fits, or the size needed
    // with it. A value of 300 characters first answers 301, the buffer grows to 301, and the
    // second call answers 300. It loops because another thread may lengthen the value between two
    // calls.
    for (;;) {
      // The last error survives from earlier calls; a stale "not found" would make an empty value
      // look unset.
      SetLastError(ERROR_SUCCESS);
      const DWORD n =
          GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (n == 0) {
        // An empty value also answers 0, but leaves the error alone.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
          return std::nullopt;
        }
        return fs::path();
      }
      if (n < value.size()) {
        value.resize(n);
        return fs::path(std::move(value));
      }
      value.resize(n);  // the size needed, terminator included
    }
  }
  void set(std::string_view name, const fs::path& value) override {
    SetEnvironmentVariableW(wide(name).c_str(), value.c_str());
  }
  void remove(std::string_view name) override {
    // A null value deletes the variable, whereas an empty string would leave it set to nothing.
    SetEnvironmentVariableW(wide(name).c_str(), nullptr);
  }
};

class Win32Processes final : public Processes {
 public:
  bool is_alive(std::uint32_t pid) override {
    OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    return static_cast<bool>(process);
  }
};

class Win32ToolRunner final : public ToolRunner {
 public:
  std::expected<std::uint32_t, std::string> run(const fs::path& program,
                                                const std::vector<fs::path>& arguments) override {
    std::vector<std::wstring> words{program.native()};
    for (const fs::path& argument : arguments) {
      words.push_back(argument.native());
    }
    // CreateProcessW may write into the command line, so it gets a buffer of its own. The program
    // is the first word because the tool reads its arguments from the second on.
    std::wstring command = windows_command_line(words);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The full path as the application name: no search of the program's or working folder.
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &info)) {
      return std::unexpected(plugins::win32_error_text(GetLastError()));
    }
    // Both handles belong to the caller after a successful start. The thread's is not used, but
    // would leak if it were not closed.
    OwnedHandle process(info.hProcess);
    OwnedHandle thread(info.hThread);
    // There is no time limit: the caller is blocked for as long as the tool runs.
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
      return std::unexpected(plugins::win32_error_text(GetLastError()));
    }
    // Read only after the wait, since a process still running would report STILL_ACTIVE in place
    // of its exit code.
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
      return std::unexpected(plugins::win32_error_text(GetLastError()));
    }
    return static_cast<std::uint32_t>(code);
  }
};

}  // namespace

Environment& system_environment() {
  static Win32Environment environment;
  return environment;
}

Processes& system_processes() {
  static Win32Processes processes;
  return processes;
}

ToolRunner& system_tool_runner() {
  static Win32ToolRunner runner;
  return runner;
}

void name_current_thread(std::string_view name) {
  // Only newer systems have it, so it is looked up rather than linked.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // kernel32 is loaded in every Win32 process, so its handle is borrowed and not released. Where
  // the function is absent, the thread stays unnamed.
  const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "SetThreadDescription")));
  if (set != nullptr) {
    set(GetCurrentThread(), wide(name).c_str());
  }
}

std::expected<fs::path, std::string> system_tool_path(std::string_view file_name) {
  wchar_t folder[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH + 1);
  // On success the length excludes the terminator, so at most MAX_PATH fits this buffer; a larger
  // answer is the size needed and the buffer holds no path.
  if (n == 0 || n > MAX_PATH) {
    return std::unexpected("cannot locate the system folder: " +
                           plugins::win32_error_text(GetLastError()));
  }
  return fs::path(std::wstring(folder, n)) / fs::path(wide(file_name));
}

// `failure` is the latest NTSTATUS: negative means failed, and both update and finish_hex go on
// only while it is not.
struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS failure = 0;
};

Sha256::Sha256() : state_(new State) {
  state_->failure =
      BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (state_->failure >= 0) {
    state_->failure = BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0);
  }
}

Sha256::~Sha256() {
  // The hash is destroyed before the provider it was created from. The null checks cover a
  // constructor that stopped halfway.
  if (state_->hash != nullptr) {
    BCryptDestroyHash(state_->hash);
  }
  if (state_->algorithm != nullptr) {
    BCryptCloseAlgorithmProvider(state_->algorithm, 0);
  }
  delete state_;
}

void Sha256::update(std::span<const char> bytes) {
  while (state_->failure >= 0 && !bytes.empty()) {
    // BCryptHashData takes a 32-bit length, so the input goes in pieces of at most 1 GiB: 2.5 GiB
    // takes three calls.
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    state_->failure = BCryptHashData(
        state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece, 0);
    bytes = bytes.subspan(piece);
  }
}

std::expected<std::string, std::string> Sha256::finish_hex() {
  UCHAR digest[32];
  if (state_->failure >= 0) {
    state_->failure = BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
  }
  if (state_->failure < 0) {
    return std::unexpected(plugins::win32_error_text(static_cast<unsigned long>(state_->failure)));
  }
  // Any negative value would do: it makes later updates do nothing and a second finish_hex return
  // an error.
  state_->failure = -1;  // finished
  return hex_lower(digest);
}

}  // namespace quvo::webview2
