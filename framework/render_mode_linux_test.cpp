// The renderer choice: the machine's render nodes and a renderer chosen by whoever runs the shell.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/render_mode_linux.h"

namespace quvo::framework {
namespace {

TEST(RenderNodes, OnlyARenderNodeCounts) {
  namespace fs = std::filesystem;
  // The folder name is fixed, so leftovers of an aborted run go first; a stale renderD128 would
  // fail the first expectation.
  const fs::path dri = fs::temp_directory_path() / "quvo-render-node-test";
  fs::remove_all(dri);
  fs::create_directories(dri);
  // Plain files will do, since only entry names are examined. The temporary stream closes its file
  // at the end of the statement, before the next scan.
  const auto add = [&](const char* name) { std::ofstream(dri / name).put('\0'); };
  EXPECT_FALSE(has_render_node(dri)) << "an empty folder";
  add("card0");
  add("by-path");
  EXPECT_FALSE(has_render_node(dri)) << "a display node alone cannot render off-screen";
  add("renderD128");
  EXPECT_TRUE(has_render_node(dri));
  EXPECT_FALSE(has_render_node(dri / "missing")) << "a machine without /dev/dri";
  fs::remove_all(dri);
}

TEST(PaintOnCpu, OnlyWithoutAGpuAndWithoutAChoiceOfItsOwn) {
  // The table covers all four combinations; a render node or a choice is each enough to keep the
  // CPU path off.
  struct Case {
    bool render_node;
    bool chosen;
    bool cpu;
  } cases[] = {
      {false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
  for (const Case& c : cases)
    EXPECT_EQ(paint_on_cpu(c.render_node, c.chosen), c.cpu)
        << "render node " << c.render_node << ", chosen " << c.chosen;
}

}  // namespace
}  // namespace quvo::framework
