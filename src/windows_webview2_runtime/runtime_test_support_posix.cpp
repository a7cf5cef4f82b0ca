/*
 * Makes links with symlink, which accepts a target that does not exist, and removes trees with the
 * standard library.
 */
#include <unistd.h>

#include "runtime_test_support.h"

namespace quvo::webview2::testing {

bool make_symlink(const fs::path& target, const fs::path& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

void remove_tree(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace quvo::webview2::testing
