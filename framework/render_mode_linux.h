// How the engine draws: composited on a GPU when the machine has one, painted on the CPU else.
#pragma once

#include <filesystem>

namespace quvo::framework {

// True when `dri` holds a render node ("renderD…"), i.e. a GPU the engine can composite on.
bool has_render_node(const std::filesystem::path& dri);

// Whether the shell paints its pages on the CPU: no render node, and the person running it has
// not chosen the engine's renderer themselves (`chosen`: WEBKIT_DISABLE_DMABUF_RENDERER is set).
bool paint_on_cpu(bool render_node, bool chosen);

// Chooses for this process, before the first web view: without a GPU the engine would composite
// every frame on a software GL (about a core while the sign-in hero moves); painting on the CPU
// costs a fifth of that.
void choose_renderer();

}  // namespace quvo::framework
