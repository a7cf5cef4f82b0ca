/*
 * Sets WEBKIT_DISABLE_DMABUF_RENDERER for this process when /dev/dri lists no render node and the
 * variable is still unset.
 */
#include "framework/render_mode_linux.h"

#include <glib.h>

#include <system_error>

namespace quvo::framework {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  // A folder that cannot be opened sets error instead of throwing, which counts as no render node.
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD"))
      return true;
  }
  return false;
}

bool paint_on_cpu(bool render_node, bool chosen) {
  return !render_node && !chosen;
}

void choose_renderer() {
  // Only presence is tested, so even an empty value counts as a choice.
  bool chosen = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr;
  if (paint_on_cpu(has_render_node("/dev/dri"), chosen))
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

}  // namespace quvo::framework
