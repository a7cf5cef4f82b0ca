/*
 * Builds paths below the managed root and checks them before they are used, created or deleted. A
 * folder below the root is first compared with it component by component, then the root and each
 * step down are tested for links, and finally the resolved paths are compared. Creation repeats
 * these checks afterwards, and deletion scans the whole tree for links before it removes the first
 * entry. Disk access goes through the FileSystem passed in, and the first failure ends the
 * operation with its text.
 */
#include "managed_dir.h"

#include <optional>
#include <vector>

namespace quvo::webview2 {
namespace {

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// Dropping empty names makes a path with a trailing separator equal to the same path without one.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    if (!part.empty()) {  // a trailing separator yields an empty name
      parts.push_back(part);
    }
  }
  return parts;
}

// The components of `path` below `base`, or nothing when `path` does not begin with all of
// `base`'s components.
std::optional<std::vector<fs::path>> components_below(const fs::path& base, const fs::path& path) {
  const auto base_parts = components(base);
  auto parts = components(path);
  if (parts.size() < base_parts.size()) {
    return std::nullopt;
  }
  // Comparing whole components avoids the false match of a text prefix: with base "/data/app", the
  // path "/data/app2/x" is rejected because "app2" differs from "app". A path equal to the base
  // gives an empty list, not nullopt, so callers must decide whether that is allowed.
  for (std::size_t i = 0; i < base_parts.size(); ++i) {
    if (parts[i] != base_parts[i]) {
      return std::nullopt;
    }
  }
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(base_parts.size()));
  return parts;
}

std::optional<std::string> link_error(EntryKind kind) {
  if (kind == EntryKind::link) {
    return "managed Runtime path must not be a symbolic link";
  }
  if (kind == EntryKind::reparse_point) {
    return "managed Runtime path must not be a reparse point";
  }
  return std::nullopt;
}

// Templated because native paths use wchar_t on Windows and char elsewhere. The prefixes are plain
// ASCII, so widening them one character at a time is exact.
template <class C>
bool network_text(std::basic_string_view<C> text) {
  const auto starts = [&](std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, C b) { return static_cast<C>(a) == b; });
  };
  // This form has to be tested first, because the last line rules out everything that starts with
  // "\\?\". So "\\?\UNC\server\share" and "\\server\share" are network paths, while "\\?\C:\data"
  // is not.
  if (starts("\\\\?\\UNC\\")) {
    return true;
  }
  return starts("\\\\") && !starts("\\\\?\\") && !starts("\\\\.\\");
}

// Deletes bottom-up with a stack of its own; a link met on the way is removed as an entry and
// never entered.
FsResult<void> delete_tree(FileSystem& files, const fs::path& dir) {
  // A folder is visited twice. The first visit sets `listed` and pushes its children above it;
  // when it is on top again the children are gone and the folder itself can be removed. For d
  // holding a and b, the order is b, a, d if they are listed as a, b.
  struct Item {
    fs::path path;
    bool listed = false;
  };
  std::vector<Item> stack{{dir}};
  while (!stack.empty()) {
    if (stack.back().listed) {
      auto removed = files.remove(stack.back().path);
      if (!removed && removed.error().kind != FsErrorKind::not_found) {
        return removed;
      }
      stack.pop_back();
      continue;
    }
    // Copied, because pushing the children may reallocate the stack and would leave a reference
    // dangling.
    const fs::path path = stack.back().path;
    auto status = files.status(path);
    if (!status) {
      return std::unexpected(status.error());
    }
    if (status->kind != EntryKind::directory) {
      if (status->kind != EntryKind::missing) {
        auto removed = files.remove(path);
        if (!removed && removed.error().kind != FsErrorKind::not_found) {
          return removed;
        }
      }
      stack.pop_back();
      continue;
    }
    // Set before the children are pushed, while back() is still this folder. If the listing then
    // reports not_found, the next round tries the removal, accepts not_found again and pops the
    // item.
    stack.back().listed = true;
    auto names = files.list_directory(path);
    if (!names) {
      if (names.error().kind == FsErrorKind::not_found) {
        continue;
      }
      return std::unexpected(names.error());
    }
    for (const fs::path& name : *names) {
      stack.push_back(Item{path / name});
    }
  }
  return {};
}

}  // namespace

fs::path managed_root_path(const fs::path& local_app_data, const RuntimeMetadata& metadata) {
  return local_app_data / path_from_utf8(metadata.bundle_identifier) /
         path_from_utf8(metadata.runtime_root_directory);
}

fs::path versions_dir_path(const fs::path& root) {
  return root / path_from_utf8(versions_dir_name);
}

// The version is parsed before it is joined, so text the parser rejects never becomes part of a
// path.
std::expected<fs::path, std::string> version_dir_path(const fs::path& root,
                                                      std::string_view version) {
  if (auto parsed = parse_runtime_version(version); !parsed) {
    return fail(parsed.error());
  }
  return versions_dir_path(root) / path_from_utf8(version);
}

std::expected<fs::path, std::string> runtime_dir_path(const fs::path& root,
                                                      std::string_view version) {
  auto dir = version_dir_path(root, version);
  if (!dir) {
    return dir;
  }
  return *dir / path_from_utf8(runtime_subdir_name);
}

bool is_network_path(const fs::path& canonical) {
  return network_text(std::basic_string_view<fs::path::value_type>(canonical.native()));
}

// A missing entry passes, since only links and reparse points are refused. That lets the same
// check run before a folder has been created; callers that need the folder to exist must test for
// it themselves.
Check ensure_no_link(FileSystem& files, const fs::path& path) {
  auto status = files.status(path);
  if (!status) {
    return fail("cannot inspect managed Runtime path: " + status.error().text);
  }
  if (auto error = link_error(status->kind)) {
    return fail(std::move(*error));
  }
  return {};
}

Check ensure_inside_root(const fs::path& root, const fs::path& path, std::string_view label) {
  // With root "/r", "/r/versions" passes. "/r" itself fails because nothing is left below it, and
  // "/r/../x" fails on its ".." although it begins with the root.
  const auto below = components_below(root, path);
  // Lexical only, so "." and ".." below the root would climb out of it unseen.
  const bool inside = below && !below->empty() &&
                      std::none_of(below->begin(), below->end(), [](const fs::path& part) {
                        return part == "." || part == "..";
                      });
  if (!inside) {
    return fail(std::string(label) + " escapes the managed Runtime root");
  }
  return {};
}

Check ensure_no_links_along(FileSystem& files, const fs::path& root, const fs::path& path) {
  if (auto root_ok = ensure_no_link(files, root); !root_ok) {
    return root_ok;
  }
  const auto below = components_below(root, path);
  if (!below) {
    return fail("managed Runtime path escapes its root");
  }
  fs::path prefix = root;
  for (const fs::path& part : *below) {
    prefix /= part;
    if (auto ok = ensure_no_link(files, prefix); !ok) {
      return ok;
    }
  }
  return {};
}

// Compares where both paths really lead, which the lexical check cannot see. A folder that
// resolves to the root itself passes here; callers exclude that case earlier through
// ensure_inside_root. The network test also needs the resolved form.
Check check_canonical_under_root(FileSystem& files, const fs::path& root, const fs::path& dir) {
  auto canonical_root = files.canonical(root);
  if (!canonical_root) {
    return fail("cannot canonicalize Runtime root: " + canonical_root.error().text);
  }
  auto canonical_dir = files.canonical(dir);
  if (!canonical_dir) {
    return fail("cannot canonicalize Runtime directory: " + canonical_dir.error().text);
  }
  if (!components_below(*canonical_root, *canonical_dir)) {
    return fail("Runtime path escapes its managed root");
  }
  if (is_network_path(*canonical_dir)) {
    return fail("Fixed Runtime cannot run from a UNC path");
  }
  return {};
}

// Lexically below the root, and no link on the way down.
Check check_way_down(FileSystem& files, const fs::path& root, const fs::path& dir,
                     std::string_view label) {
  if (auto ok = ensure_inside_root(root, dir, label); !ok) {
    return ok;
  }
  return ensure_no_links_along(files, root, dir);
}

Check check_existing_runtime_dir(FileSystem& files, const fs::path& root, const fs::path& dir,
                                 std::string_view label) {
  if (auto ok = check_way_down(files, root, dir, label); !ok) {
    return ok;
  }
  auto status = files.status(dir);
  // status() reports a missing entry as a successful read, so it is turned into an error here.
  // Otherwise the caller would be told that the folder "is not a directory" when it does not
  // exist.
  if (status && status->kind == EntryKind::missing) {
    status = std::unexpected(missing_entry_error());
  }
  if (!status) {
    return fail("cannot inspect " + std::string(label) + ": " + status.error().text);
  }
  if (status->kind != EntryKind::directory) {
    return fail(std::string(label) + " is not a directory");
  }
  return check_canonical_under_root(files, root, dir);
}

Check ensure_runtime_dir(FileSystem& files, const fs::path& root, const fs::path& dir,
                         std::string_view label) {
  // Checked before creating, so no folder is made through a link that is already there. The call
  // at the end repeats the check on what now exists and adds the directory and canonical tests.
  if (auto ok = check_way_down(files, root, dir, label); !ok) {
    return ok;
  }
  if (auto made = create_directories(files, dir); !made) {
    return fail("cannot create " + std::string(label) + ": " + made.error().text);
  }
  return check_existing_runtime_dir(files, root, dir, label);
}

// `dir` itself is tested along with everything below it. Entries that vanish during the walk are
// skipped, but any other read or listing error fails the check, so success means each entry that
// was still there could be inspected.
Check check_tree_has_no_links(FileSystem& files, const fs::path& dir) {
  std::vector<fs::path> stack{dir};
  while (!stack.empty()) {
    const fs::path path = std::move(stack.back());
    stack.pop_back();
    // One read serves both the link test and the folder test.
    auto status = files.status(path);
    if (!status) {
      return fail("cannot inspect managed Runtime tree: " + status.error().text);
    }
    if (auto error = link_error(status->kind)) {
      return fail(std::move(*error));
    }
    if (status->kind != EntryKind::directory) {
      continue;  // a file, or an entry removed meanwhile
    }
    auto names = files.list_directory(path);
    if (!names) {
      if (names.error().kind == FsErrorKind::not_found) {
        continue;  // removed between its read and its listing
      }
      return fail("cannot enumerate managed Runtime tree: " + names.error().text);
    }
    for (const fs::path& name : *names) {
      stack.push_back(path / name);
    }
  }
  return {};
}

Check remove_runtime_dir(FileSystem& files, const fs::path& root, const fs::path& dir) {
  if (auto ok = check_way_down(files, root, dir, label_cleanup_path); !ok) {
    return ok;
  }
  auto status = files.status(dir);
  if (!status) {
    return fail("cannot inspect Runtime cleanup path: " + status.error().text);
  }
  // An absent folder counts as removed, so cleanup can be repeated. This has to come before the
  // canonical check, which reports an error when a path cannot be resolved.
  if (status->kind == EntryKind::missing) {
    return {};
  }
  if (status->kind != EntryKind::directory) {
    return fail("Runtime cleanup target is not a directory");
  }
  if (auto ok = check_canonical_under_root(files, root, dir); !ok) {
    return ok;
  }
  // The full scan finishes before deletion starts, so a link found anywhere in the tree leaves all
  // of it in place.
  if (auto ok = check_tree_has_no_links(files, dir); !ok) {
    return ok;
  }
  if (auto removed = delete_tree(files, dir); !removed) {
    return fail("cannot remove managed Runtime tree: " + removed.error().text);
  }
  return {};
}

Check ensure_managed_root(FileSystem& files, const RuntimeContext& context) {
  const fs::path bundle =
      context.local_app_data / path_from_utf8(context.metadata.bundle_identifier);
  // On a first run the bundle folder and the root may not exist yet, and missing entries pass. The
  // order runs from parent to child, so the outermost link is the one that stops the run.
  for (const fs::path* path : {&context.local_app_data, &bundle, &context.managed_root}) {
    if (auto ok = ensure_no_link(files, *path); !ok) {
      return ok;
    }
  }
  if (auto made = create_directories(files, context.managed_root); !made) {
    return fail("cannot create managed Runtime root: " + made.error().text);
  }
  // Both folders may have just been created, so they are tested again before their canonical paths
  // are taken.
  for (const fs::path* path : {&bundle, &context.managed_root}) {
    if (auto ok = ensure_no_link(files, *path); !ok) {
      return ok;
    }
  }
  auto canonical_app_data = files.canonical(context.local_app_data);
  if (!canonical_app_data) {
    return fail("cannot canonicalize LOCALAPPDATA: " + canonical_app_data.error().text);
  }
  auto canonical_root = files.canonical(context.managed_root);
  if (!canonical_root) {
    return fail("cannot canonicalize managed Runtime root: " + canonical_root.error().text);
  }
  const auto below = components_below(*canonical_app_data, *canonical_root);
  // An empty remainder means the root resolves to LOCALAPPDATA itself. That is refused too,
  // because the managed root must be a folder strictly below it.
  if (!below || below->empty()) {
    return fail("managed Runtime root escapes LOCALAPPDATA");
  }
  return {};
}

}  // namespace quvo::webview2
