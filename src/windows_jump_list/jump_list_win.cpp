/*
 * Supplies the Windows side of the jump list: the writer, the rebuild thread's name, the process
 * arguments and the AppUserModelID. The writer forwards to rebuild_jump_list with the system's COM
 * factory. Naming the thread and setting the identifier are best effort, so their failures never
 * reach the caller.
 */
#include <windows.h>
// CommandLineToArgvW lives in shellapi.h, which needs windows.h.
#include <shellapi.h>

#include <cstdio>
#include <memory>

#include "common/text.h"
#include "jump_list_state.h"
#include "jump_list_win.h"

namespace quvo::jump_list {

JumpListWriter system_jump_list_writer() {
  return [](const std::string& app_id, const TaskList& tasks) {
    return rebuild_jump_list(app_id, tasks, system_com_create());
  };
}

void name_rebuild_thread() {
  // Windows 10 1607 and later; MinGW's headers do not declare it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // GetModuleHandleW adds no reference, so there is nothing to free. A missing export leaves the
  // thread unnamed.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
  if (found != nullptr) {
    auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found));
    set(GetCurrentThread(), L"quvo-windows-jump-list");
  }
}

std::vector<OsString> own_os_arguments() {
  std::vector<OsString> arguments;
  int count = 0;
  // The pointer array and its strings share one block, which LocalFree releases as a whole on
  // return. If parsing fails the pointer is null and the result stays empty.
  std::unique_ptr<wchar_t*, decltype(&LocalFree)> argv(
      CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  if (argv) {
    for (int i = 0; i < count; ++i)
      arguments.emplace_back(argv.get()[i]);
  }
  return arguments;
}

ArgumentText argument_text(const OsString& argument) {
  // An unpaired surrogate fails the conversion: the argument is skipped, never repaired.
  auto text = plugins::wide_to_utf8(argument);
  if (!text)
    return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> app_user_model_id_failure(
    const std::string& app_id, const std::function<HRESULT(const wchar_t*)>& set) {
  const std::string prefix = "failed to set Windows AppUserModelID: ";
  // A failed conversion returns before `set` is called; both kinds of failure carry the same
  // prefix.
  auto wide = plugins::utf8_to_wide(app_id);
  if (!wide)
    return prefix + wide.error();
  const HRESULT result = set(wide->c_str());
  if (FAILED(result))
    return prefix + com_error_text(result);
  return std::nullopt;
}

void set_app_user_model_id(const std::string& app_id) {
  if (auto failure = app_user_model_id_failure(app_id, SetCurrentProcessExplicitAppUserModelID))
    std::fprintf(stderr, "%s\n", failure->c_str());
}

}  // namespace quvo::jump_list
