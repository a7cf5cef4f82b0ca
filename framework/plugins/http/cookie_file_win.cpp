/*
 * Keeps the jar's text encrypted on disk with DPAPI, bound to the Windows user. Reading takes the
 * whole file and decrypts it. Writing encrypts first, puts the result in a sibling ".tmp", flushes
 * and closes it, then moves it over the target. Two small guards free the DPAPI buffer and the
 * file handle on the early returns.
 */
#include <windows.h>

#include <dpapi.h>

#include <fstream>
#include <iterator>

#include "common/text.h"
#include "http/cookie_file.h"

namespace quvo::plugins::http {
namespace {

constexpr std::uintmax_t kMaxFileBytes = 8 << 20;

// DPAPI allocates its output and leaves it to the caller to release with LocalFree; pbData stays
// null when nothing was produced.
struct LocalBlob {
  DATA_BLOB blob{};
  ~LocalBlob() {
    if (blob.pbData != nullptr)
      LocalFree(blob.pbData);
  }
};

// INVALID_HANDLE_VALUE marks that nothing is held, so setting handle to it after a manual close
// prevents a second close.
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle != INVALID_HANDLE_VALUE)
      CloseHandle(handle);
  }
};

// Borrows the bytes without copying, so they must outlive the blob. The const_cast only suits the
// field's type; both callers pass the blob as input.
DATA_BLOB view(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_cookie_file(
    const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(file, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found)
    return std::nullopt;
  if (status.type() == std::filesystem::file_type::symlink)
    return std::unexpected("a link stands in its place");
  if (status.type() != std::filesystem::file_type::regular)
    return std::unexpected("it is not a plain file");
  if (std::filesystem::file_size(file, ec) > kMaxFileBytes || ec)
    return std::unexpected("it is larger than a cookie jar can be");
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::unexpected("it cannot be read");
  const std::string sealed((std::istreambuf_iterator<char>(in)), {});
  DATA_BLOB input = view(sealed);
  LocalBlob plain;
  // UI_FORBIDDEN makes the call fail instead of showing a prompt.
  if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &plain.blob)) {
    return std::unexpected("it is not protected for this user (" +
                           win32_error_text(GetLastError()) + ")");
  }
  return std::string(reinterpret_cast<const char*>(plain.blob.pbData), plain.blob.cbData);
}

std::expected<void, std::string> write_cookie_file(const std::filesystem::path& file,
                                                   std::string_view text) {
  std::error_code ec;
  // ec is not looked at here: if the folder is missing, creating the temporary fails below and
  // reports it.
  std::filesystem::create_directories(file.parent_path(), ec);
  DATA_BLOB input = view(text);
  LocalBlob sealed;
  if (!CryptProtectData(&input, L"QUVO Admin cookies", nullptr, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &sealed.blob)) {
    return std::unexpected("cannot protect the cookie jar: " + win32_error_text(GetLastError()));
  }
  const std::filesystem::path temp = file.wstring() + L".tmp";
  HandleCloser out{CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (out.handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    // Left by a run that ended mid-write.
    DeleteFileW(temp.c_str());
    out.handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (out.handle == INVALID_HANDLE_VALUE)
    return std::unexpected("cannot create " + temp.string() + ": " +
                           win32_error_text(GetLastError()));
  DWORD written = 0;
  const bool ok =
      WriteFile(out.handle, sealed.blob.pbData, sealed.blob.cbData, &written, nullptr) &&
      written == sealed.blob.cbData && FlushFileBuffers(out.handle);
  // Saved at once, since CloseHandle and DeleteFileW may change the last error.
  const DWORD write_error = GetLastError();
  // The handle was opened with share mode 0, so it must be closed before the temporary can be
  // deleted or moved.
  CloseHandle(out.handle);
  out.handle = INVALID_HANDLE_VALUE;
  if (!ok) {
    DeleteFileW(temp.c_str());
    return std::unexpected("cannot write " + temp.string() + ": " + win32_error_text(write_error));
  }
  if (!MoveFileExW(temp.c_str(), file.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(temp.c_str());
    return std::unexpected("cannot replace " + file.string() + ": " + win32_error_text(error));
  }
  return {};
}

}  // namespace quvo::plugins::http
