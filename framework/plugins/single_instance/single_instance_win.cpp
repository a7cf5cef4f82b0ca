/*
 * Implements the hand-over on Windows with a named mutex and a hidden window. The launch that
 * creates the mutex becomes primary and keeps both in a guard; a later one finds the window and
 * sends its directory and arguments as WM_COPYDATA. The receiver runs the callback inside that
 * message, so the sender's role follows from the reply. The primary must pump messages on the
 * thread that acquired the instance, or hand-overs are not answered.
 */
#include <windows.h>

#include <shellapi.h>

#include "common/text.h"
#include "single_instance/single_instance.h"

namespace quvo::plugins {
namespace {

// Sender and receiver must agree on this tag. A message carrying another one is answered FALSE,
// and its sender runs on.
constexpr ULONG_PTR kHandOverDataId = 1542;

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr) {
      CloseHandle(h);
    }
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Holds what makes this process the primary. The window stores the guard's address, so the object
// must stay in place; moving the unique_ptr around it is fine.
class WindowsGuard final : public SingleInstanceGuard {
 public:
  WindowsGuard(UniqueHandle mutex, std::wstring class_name, SecondInstanceCallback callback)
      : mutex_(std::move(mutex)),
        class_name_(std::move(class_name)),
        callback_(std::move(callback)) {}
  ~WindowsGuard() override { release(); }

  std::expected<void, std::string> create_window(const std::wstring& title) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WindowsGuard::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name_.c_str();
    // A class left registered under this name in the process is reused instead of failing.
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return std::unexpected("cannot register the hand-over window class: " +
                             win32_error_text(GetLastError()));
    }
    // A hidden top-level window rather than a message-only one: FindWindowW on
    // Windows does not see message-only windows.
    window_ = CreateWindowExW(0, class_name_.c_str(), title.c_str(), WS_OVERLAPPED, 0, 0, 0, 0,
                              nullptr, nullptr, wc.hInstance, nullptr);
    if (window_ == nullptr) {
      return std::unexpected("cannot create the hand-over window: " +
                             win32_error_text(GetLastError()));
    }
    // Messages sent during creation arrive before this is set, which is why window_proc checks for
    // null.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return {};
  }

  // May be called repeatedly, as the destructor calls it too. It belongs on the acquiring thread:
  // Windows lets just the creating thread destroy a window and the owning thread release a mutex.
  // The window goes first, so a new primary does not coexist with the old receiver.
  void release() override {
    if (window_ != nullptr) {
      DestroyWindow(window_);
      window_ = nullptr;
      // A class can be unregistered once its windows are gone.
      UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
    }
    if (mutex_) {
      ReleaseMutex(mutex_.get());
      // Later launches test whether the name exists, not who owns it, so closing the handle is
      // what lets the next one become primary.
      mutex_.reset();
    }
  }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      auto* self = reinterpret_cast<WindowsGuard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (self != nullptr && data != nullptr && data->dwData == kHandOverDataId) {
        // The data is valid just while the message is handled, so it is decoded here and not kept.
        const std::string_view bytes(static_cast<const char*>(data->lpData), data->cbData);
        self->callback_(decode_hand_over(bytes));
        return TRUE;
      }
      return FALSE;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  UniqueHandle mutex_;
  std::wstring class_name_;
  SecondInstanceCallback callback_;
  HWND window_ = nullptr;
};

}  // namespace

// An error means the mutex or window could not be set up, or the identifier is not UTF-8. An
// unreachable primary is no error; it gives kRunOn.
std::expected<SingleInstanceOutcome, std::string> acquire_single_instance(
    const std::string& identifier, const HandOver& own_launch, SecondInstanceCallback callback) {
  auto mutex_name = utf8_to_wide(identifier + "-sim");
  auto class_name = utf8_to_wide(identifier + "-sic");
  auto title = utf8_to_wide(identifier + "-siw");
  if (!mutex_name || !class_name || !title) {
    return std::unexpected("the application identifier is not valid UTF-8");
  }
  UniqueHandle mutex(CreateMutexW(nullptr, TRUE, mutex_name->c_str()));
  // Read at once, because later calls overwrite it. CreateMutexW sets it even on success, when the
  // name already existed.
  const DWORD created_error = GetLastError();
  if (!mutex) {
    return std::unexpected("cannot create the single-instance mutex: " +
                           win32_error_text(created_error));
  }
  SingleInstanceOutcome outcome;
  if (created_error == ERROR_ALREADY_EXISTS) {
    mutex.reset();  // not ours: the first process owns it
    // Null when the mutex holder has no window, for instance while it is still starting.
    HWND running = FindWindowW(class_name->c_str(), title->c_str());
    if (running == nullptr) {
      outcome.role = SingleInstanceOutcome::Role::kRunOn;
      return outcome;
    }
    const std::string payload =
        encode_hand_over(own_launch.working_directory, own_launch.arguments);
    COPYDATASTRUCT data{};
    data.dwData = kHandOverDataId;
    data.cbData = static_cast<DWORD>(payload.size());
    data.lpData = const_cast<char*>(payload.data());
    // SendMessageW returns after the receiver's callback has returned.
    const LRESULT handled = SendMessageW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    outcome.role = handled != 0 ? SingleInstanceOutcome::Role::kHandedOver
                                : SingleInstanceOutcome::Role::kRunOn;
    return outcome;
  }
  auto guard =
      std::make_unique<WindowsGuard>(std::move(mutex), std::move(*class_name), std::move(callback));
  // On failure the guard is destroyed on return, which gives the mutex up again.
  if (auto created = guard->create_window(*title); !created) {
    return std::unexpected(created.error());
  }
  outcome.role = SingleInstanceOutcome::Role::kPrimary;
  // The caller now owns the primary role; dropping the guard ends it.
  outcome.guard = std::move(guard);
  return outcome;
}

HandOver current_launch() {
  HandOver launch;
  int count = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) {
      // Unpaired surrogates cannot travel as UTF-8; the receiver sees U+FFFD.
      launch.arguments.push_back(wide_to_utf8(argv[i]).value_or("\xEF\xBF\xBD"));
    }
    LocalFree(argv);
  }
  // The sizing call counts the closing NUL and the second call does not: for C:\work they return 8
  // and 7, so the resize trims the extra character.
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n > 0) {
    std::wstring cwd(n, L'\0');
    const DWORD written = GetCurrentDirectoryW(n, cwd.data());
    cwd.resize(written);
    launch.working_directory = wide_to_utf8(cwd).value_or("");
  }
  return launch;
}

}  // namespace quvo::plugins
