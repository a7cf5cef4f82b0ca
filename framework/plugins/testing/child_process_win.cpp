/*
 * Starts test children with CreateProcessW and reads their exit status from the process handle.
 * WinChild owns that handle, and poll(), wait() and kill() share one stored status.
 */
#include <windows.h>

#include <stdexcept>

#include "common/text.h"
#include "testing/child_process.h"

namespace quvo::plugins::testing {
namespace {

std::wstring quote(const std::wstring& arg) {
  return quote_windows_argument(arg);
}

class WinChild final : public ChildProcess {
 public:
  explicit WinChild(HANDLE process) : process_(process) {}
  // The kill needs the handle, so closing comes last.
  ~WinChild() override {
    if (!status_) {
      kill();
    }
    CloseHandle(process_);
  }
  std::optional<int> poll() override {
    // The exit code is read after the process has ended, since a running one reports a placeholder
    // code.
    if (!status_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process_, &code);
      status_ = static_cast<int>(code);
    }
    return status_;
  }
  int wait() override {
    // An ended process stays signalled, so a repeated wait returns at once and poll() has a status
    // to give.
    WaitForSingleObject(process_, INFINITE);
    return *poll();
  }
  void kill() override {
    if (!status_) {
      // Matches the status the POSIX helper reports for a killed child, 128 + 9.
      TerminateProcess(process_, 137);
      wait();
    }
  }

 private:
  HANDLE process_;
  std::optional<int> status_;
};

}  // namespace

std::string folder_of_self() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return wide_to_utf8(path.substr(0, path.find_last_of(L"\\/"))).value();
}

std::unique_ptr<ChildProcess> start_beside_self(const std::string& program,
                                                const std::vector<std::string>& arguments) {
  const std::wstring path = utf8_to_wide(folder_of_self() + "\\" + program).value();
  // Windows passes one command line, so each argument is quoted for the child to split it back;
  // the path leads as its argv[0].
  std::wstring command = quote(path);
  for (const auto& a : arguments) {
    command += L" " + quote(utf8_to_wide(a).value());
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write to the command line, hence the mutable buffer.
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    throw std::runtime_error("cannot start " + program + ": " + win32_error_text(GetLastError()));
  }
  CloseHandle(pi.hThread);
  return std::make_unique<WinChild>(pi.hProcess);
}

}  // namespace quvo::plugins::testing
