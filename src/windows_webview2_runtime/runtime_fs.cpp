#include "runtime_fs.h"

namespace quvo::webview2 {

FsResult<void> create_directories(FileSystem& files, const fs::path& path) {
  // Climb to the first existing ancestor, then create downwards: no recursion, so a deep staging
  // tree costs no stack.
  std::vector<fs::path> missing;
  fs::path current = path;
  while (!current.empty()) {
    auto status = files.status(current);
    if (!status) {
      return std::unexpected(status.error());
    }
    if (status->kind != EntryKind::missing) {
      break;
    }
    missing.push_back(current);
    fs::path parent = current.parent_path();
    if (parent == current) {
      break;
    }
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (auto made = files.create_directory(*it); !made) {
      return made;
    }
  }
  return {};
}

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace quvo::webview2
