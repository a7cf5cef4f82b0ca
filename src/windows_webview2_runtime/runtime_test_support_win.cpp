#include <windows.h>

#include <string>
#include <vector>

#include "runtime_test_support.h"

namespace quvo::webview2::testing {
namespace {

using UnixFileName = char*(CDECL*)(const wchar_t*);

// Wine's own bridge to the host's path names; absent on Windows.
std::string host_path(const fs::path& path) {
  const auto bridge = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (bridge == nullptr) {
    return {};
  }
  char* text = bridge(fs::absolute(path).c_str());
  if (text == nullptr) {
    return {};
  }
  std::string out = text;
  HeapFree(GetProcessHeap(), 0, text);
  return out;
}

// Wine runs a host program named by its host path, with the words of the command line as they
// are (quotes included), and its handle does not tell when it has ended.
bool run_host(const wchar_t* program, const std::vector<std::string>& arguments) {
  std::wstring command = program;
  for (const std::string& argument : arguments) {
    if (argument.empty() || argument.find(' ') != std::string::npos) {
      return false;
    }
    command += L" " + fs::path(argument).wstring();
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Waits for the host program's effect on `path`.
bool wait_until(const fs::path& path, bool present) {
  for (int i = 0; i < 1000; ++i) {
    if ((GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) == present) {
      return true;
    }
    Sleep(10);
  }
  return false;
}

}  // namespace

bool make_symlink(const fs::path& target, const fs::path& link) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const DWORD flags =
      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
      ((attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
           ? SYMBOLIC_LINK_FLAG_DIRECTORY
           : 0);
  // Wine answers TRUE here and makes nothing, so look before believing it.
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) &&
      GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  return run_host(L"Z:\\bin\\ln", {"-s", host_path(target), host_path(link)}) &&
         wait_until(link, true);
}

// Wine follows a host link to a folder when it deletes, and deletes a host link's target file in
// place of the link, so the host removes what it made.
void remove_tree(const fs::path& path) {
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return;
  }
  if (run_host(L"Z:\\bin\\rm", {"-rf", host_path(path)}) && wait_until(path, false)) {
    return;
  }
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace quvo::webview2::testing
