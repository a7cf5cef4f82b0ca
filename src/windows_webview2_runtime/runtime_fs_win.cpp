// The seam over the wide Win32 API. Every path goes to the system in extended-length form
// ("\\?\"), so the repair's deep staging trees work beyond 260 characters.
#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/text.h"
#include "runtime_fs.h"

namespace quvo::webview2 {
namespace {

// Sorts a system code into the few kinds that callers tell apart; every other code becomes "other"
// and is described by its text alone.
FsError system_error(DWORD code) {
  // The wide API's message, converted to UTF-8: an ANSI message would break the JSON writer.
  const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  // Creating a file over an existing one reports the first code, creating a folder the second, so
  // both are needed.
  const bool exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
  return FsError{missing  ? FsErrorKind::not_found
                 : exists ? FsErrorKind::already_exists
                          : FsErrorKind::other,
                 plugins::win32_error_text(code)};
}

// Reads the thread's last error, so it must run right after the failed call. In a return statement
// the result is built before local handles are destroyed, so closing them cannot change the code.
std::unexpected<FsError> last_error() {
  return std::unexpected(system_error(GetLastError()));
}

// Sole owner of a kernel handle. Copying is deleted because two owners would close the same handle
// twice; moving empties the source.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  ~Handle() {
    if (valid()) {
      CloseHandle(handle_);
    }
  }
  HANDLE get() const { return handle_; }
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, while other Win32 calls use null, so
  // both count as no handle.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Closes early so that the result can be reported. The member is emptied before the call
  // returns, so the destructor does not close it again, even after a failure.
  bool close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_;
};

// Search handles need FindClose, not CloseHandle, hence an owner of their own.
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      FindClose(handle_);
    }
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Lets other processes read, write, rename or delete the entry while it is open here.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Gives the absolute path with the extended-length prefix: "C:/a/../b" becomes "\\?\C:\b", and
// "\\server\share\x" becomes "\\?\UNC\server\share\x". A path that already has a "\\?\" or "\\.\"
// prefix is returned with only its slashes turned.
std::wstring extended_path(const fs::path& path) {
  std::wstring text = path.native();
  // The system does not normalise a path that has the extended prefix, so forward slashes must go
  // first. This also lets the test below recognise a prefix written with them.
  std::replace(text.begin(), text.end(), L'/', L'\\');
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) {
    return text;
  }
  DWORD n = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (n == 0) {
    return text;  // the call itself reports what is wrong with it
  }
  // The first call gave the size with the terminator; the second gives the length without it, so
  // the resize drops the extra character.
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(text.c_str(), n, full.data(), nullptr);
  full.resize(n);
  if (full.starts_with(L"\\\\")) {
    // The two leading backslashes of a share are cut off because the UNC prefix takes their place.
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

std::chrono::system_clock::time_point from_filetime(FILETIME time) {
  // 100-ns ticks since 1601; 11,644,473,600 s separate 1601 from 1970.
  const auto ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // The count is signed, so times before 1970 come out negative. For example,
  // 116,444,736,000,000,000 ticks are exactly 11,644,473,600 seconds and give the Unix epoch.
  const auto since_1601 = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(
      static_cast<std::int64_t>(ticks));
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          since_1601 - std::chrono::seconds(11'644'473'600LL)));
}

// The reparse tag of an entry that has the reparse-point attribute; 0 when it cannot be read.
DWORD reparse_tag(const std::wstring& path) {
  // FindFirstFile reads wildcards in the last name; such a name is no real entry anyway.
  const auto last = path.find_last_of(L'\\');
  // Only the last name is tested, since the prefix "\\?\" itself contains a question mark and
  // would make every extended path look like a pattern.
  const std::wstring_view name =
      std::wstring_view(path).substr(last == std::wstring::npos ? 0 : last + 1);
  if (name.find_first_of(L"*?<>\"") != std::wstring_view::npos) {
    return 0;
  }
  WIN32_FIND_DATAW data{};
  FindHandle find(
      FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  if (find.get() == INVALID_HANDLE_VALUE) {
    return 0;
  }
  // The reserved field holds the tag only when the reparse attribute is set, so the attribute is
  // checked again on the data just found.
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
}

// Writes in chunks of at most 1 MiB, which keeps each length within a DWORD: 2.5 MiB takes two
// full chunks and a half one. The view advances by what was really written, so a short write is
// continued. Empty input succeeds without a call.
FsResult<void> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      return last_error();
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// Flushes before closing, so success means the system was asked to put the data on disk. If the
// flush fails, close is not reached; the error read is the flush's, and the handle's owner still
// closes it.
FsResult<void> finish_file(Handle& file) {
  if (!FlushFileBuffers(file.get()) || !file.close()) {
    return last_error();
  }
  return {};
}

// The result may be invalid, so callers test it and then fetch the last error. A folder fails to
// open here because the flag for backup semantics is not given.
Handle open_for_reading(const fs::path& path) {
  // The entry itself, never a link's target, and shared for deletion so that an atomic replace
  // by another process is never blocked by this reader.
  return Handle(CreateFileW(extended_path(path).c_str(), GENERIC_READ, share_all, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                            nullptr));
}

// CREATE_NEW fails when the name is taken, so nothing is ever overwritten. Write sharing is left
// out: no other handle can write to the file while this one is open.
Handle create_new(const fs::path& path) {
  return Handle(CreateFileW(extended_path(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A new file filled piece by piece. Call finish once, after the last append: it closes the handle,
// so later appends fail. Destroying the object without finish closes the file unflushed and leaves
// it on disk.
class Win32NewFile final : public NewFile {
 public:
  explicit Win32NewFile(Handle file) : file_(std::move(file)) {}
  FsResult<void> append(std::string_view bytes) override { return write_all(file_.get(), bytes); }
  FsResult<void> finish() override { return finish_file(file_); }

 private:
  Handle file_;
};

// Keeps no state between calls: each method turns its path into extended form and asks the system
// afresh.
class Win32FileSystem final : public FileSystem {
 public:
  FsResult<EntryStatus> status(const fs::path& path) override {
    const std::wstring wide = extended_path(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        // A missing entry is an answer, not a failure: the default status stands for it. Other
        // codes, such as denied access, are returned as errors.
        return EntryStatus{};
      }
      return std::unexpected(system_error(code));
    }
    EntryStatus status;
    // Must come before the directory test, because a junction or directory link carries both
    // attributes and would otherwise pass for a real folder.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A name surrogate is a tag that stands for another place, as symbolic links and junctions
      // do. An unreadable tag is 0, which is no surrogate, so the entry counts as a plain reparse
      // point.
      status.kind =
          IsReparseTagNameSurrogate(reparse_tag(wide)) ? EntryKind::link : EntryKind::reparse_point;
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      status.kind = EntryKind::directory;
    } else {
      status.kind = EntryKind::file;
    }
    // The size comes in two halves: high 1 and low 0 make 4,294,967,296 bytes.
    status.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    status.last_write = from_filetime(data.ftLastWriteTime);
    return status;
  }

  // Opens the entry and asks the handle for its final path. Unlike the reading methods, this open
  // follows links, so the answer names the target. Folders can be opened only with the
  // backup-semantics flag.
  FsResult<fs::path> canonical(const fs::path& path) override {
    Handle file(CreateFileW(extended_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
      return last_error();
    }
    // Starts with 260 characters and grows on demand. For a path of 400 the first call returns
    // 401, the buffer is resized to that, and the second call returns 400, which is less than the
    // size and so means success.
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetFinalPathNameByHandleW(file.get(), text.data(),
                                                static_cast<DWORD>(text.size()), VOLUME_NAME_DOS);
      if (n == 0) {
        return last_error();
      }
      if (n < text.size()) {
        text.resize(n);
        return fs::path(std::move(text));
      }
      text.resize(n);  // n is the size needed, terminator included
    }
  }

  FsResult<void> create_directory(const fs::path& path) override {
    const std::wstring wide = extended_path(path);
    if (CreateDirectoryW(wide.c_str(), nullptr)) {
      return {};
    }
    // Saved at once, because the attribute query on the next line can overwrite the last error.
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // An existing folder counts as success, but a file of that name still gives the original
    // error.
    if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
    return std::unexpected(system_error(code));
  }

  // Returns bare names in the system's order, without "." and "..".
  FsResult<std::vector<fs::path>> list_directory(const fs::path& path) override {
    std::wstring pattern = extended_path(path);
    // A drive root already ends in a backslash, and a prefixed path is not cleaned of a doubled
    // one.
    if (!pattern.ends_with(L'\\')) {
      pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    FindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH));
    std::vector<fs::path> names;
    if (find.get() == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      // An ordinary folder at least matches ".", so only a root can have no match. A folder that
      // does not exist reports a path error and goes on to the return below.
      if (code == ERROR_FILE_NOT_FOUND) {
        return names;  // nothing matched: an empty root folder
      }
      return std::unexpected(system_error(code));
    }
    do {
      // The view points into the search data, which the next step overwrites, so the name is
      // copied into the list.
      const std::wstring_view name = data.cFileName;
      if (name != L"." && name != L"..") {
        names.emplace_back(std::wstring(name));
      }
    } while (FindNextFileW(find.get(), &data));
    // FindNextFileW returns false both at the end and on a failure; only the last error tells a
    // complete list from one cut short.
    if (GetLastError() != ERROR_NO_MORE_FILES) {
      return last_error();
    }
    return names;
  }

  // Success means written, flushed and closed. When a step after the creation fails, the partial
  // file stays on disk under its name.
  FsResult<void> write_new_file(const fs::path& path, std::string_view bytes) override {
    Handle file = create_new(path);
    if (!file.valid()) {
      return last_error();
    }
    if (auto written = write_all(file.get(), bytes); !written) {
      return written;
    }
    return finish_file(file);
  }

  // Renames here are written through, so the folder needs no flush of its own.
  FsResult<void> flush_directory(const fs::path&) override { return {}; }

  // Reads until the limit or the end of the file, and gives no sign that more was there. With a
  // limit of 100,000 the requests are for 65,536 and then at most 34,464 bytes. A limit of 0 still
  // opens the file, so a missing one is reported.
  FsResult<std::string> read_file(const fs::path& path, std::size_t max_bytes) override {
    Handle file = open_for_reading(path);
    if (!file.valid()) {
      return last_error();
    }
    std::string out;
    std::string buffer(65536, '\0');
    while (out.size() < max_bytes) {
      const DWORD want = static_cast<DWORD>(std::min(buffer.size(), max_bytes - out.size()));
      DWORD got = 0;
      if (!ReadFile(file.get(), buffer.data(), want, &got, nullptr)) {
        return last_error();
      }
      if (got == 0) {
        break;
      }
      out.append(buffer.data(), got);
    }
    return out;
  }

  // Hands the file to the sink in order. Each span points into one reused buffer, so it is valid
  // only during that call. After an error, earlier pieces have already been delivered; an empty
  // file never calls the sink.
  FsResult<void> read_pieces(const fs::path& path, std::size_t piece_bytes,
                             const PieceSink& sink) override {
    Handle file = open_for_reading(path);
    if (!file.valid()) {
      return last_error();
    }
    // A size of 0 is raised to 1, since a read of no bytes would look like the end of the file.
    // The upper bound keeps the length within a DWORD.
    std::vector<char> buffer(std::clamp<std::size_t>(piece_bytes, 1, 1u << 30));
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        return last_error();
      }
      if (got == 0) {
        return {};
      }
      sink(std::span<const char>(buffer.data(), got));
    }
  }

  FsResult<std::unique_ptr<NewFile>> create_new_file(const fs::path& path) override {
    Handle file = create_new(path);
    if (!file.valid()) {
      return last_error();
    }
    return std::make_unique<Win32NewFile>(std::move(file));
  }

  FsResult<void> copy_file(const fs::path& from, const fs::path& to) override {
    Handle in = open_for_reading(from);
    if (!in.valid()) {
      return last_error();
    }
    // Asks the open handle rather than the path, so the answer describes the very entry that will
    // be read, even if the name is replaced meanwhile.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(in.get(), &info)) {
      return last_error();
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return invalid_data("not a regular file");
    }
    // Created only after the source has been accepted, so a refused source leaves no target.
    Handle out = create_new(to);
    if (!out.valid()) {
      return last_error();
    }
    std::string buffer(65536, '\0');
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        return last_error();
      }
      if (got == 0) {
        break;
      }
      if (auto written = write_all(out.get(), std::string_view(buffer.data(), got)); !written) {
        return written;
      }
    }
    return finish_file(out);
  }

  FsResult<void> remove(const fs::path& path) override {
    const std::wstring wide = extended_path(path);
    // These are the attributes of the entry itself, not of a link's target, so they pick the call
    // that fits the link.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return last_error();
    }
    // A directory link or junction goes with RemoveDirectory, which removes the link itself.
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                             ? RemoveDirectoryW(wide.c_str())
                             : DeleteFileW(wide.c_str());
    if (!removed) {
      return last_error();
    }
    return {};
  }

  // Replaces an existing target file. Write-through makes the call return only once the move is on
  // disk. Moving to another volume fails, since copying is not allowed by the flags.
  FsResult<void> rename(const fs::path& from, const fs::path& to) override {
    if (!MoveFileExW(extended_path(from).c_str(), extended_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return last_error();
    }
    return {};
  }

  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::uint32_t process_id() override { return GetCurrentProcessId(); }
};

}  // namespace

// The one instance is built on first use, which the language makes thread-safe, and callers share
// it by reference.
FileSystem& system_file_system() {
  static Win32FileSystem files;
  return files;
}

// Built from the system code, so it has the same kind and wording as the error of a real call on a
// missing entry.
FsError missing_entry_error() {
  return system_error(ERROR_FILE_NOT_FOUND);
}

// Gives nothing when the path's wide text cannot be converted, so callers must handle a path
// without a UTF-8 form.
std::optional<std::string> path_to_utf8(const fs::path& path) {
  auto text = plugins::wide_to_utf8(path.native());
  if (!text) {
    return std::nullopt;
  }
  return std::move(*text);
}

}  // namespace quvo::webview2
