// The renderer choice: the machine's render nodes and a renderer chosen by whoever runs the shell.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/render_mode_linux.h"

namespace quvo::framework {
namespace {

class RenderNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    dri_ = std::filesystem::temp_directory_path() /
           ("quvo-dri-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dri_);
    std::filesystem::create_directories(dri_);
  }
  void TearDown() override { std::filesystem::remove_all(dri_); }
  void add(const char* name) { std::ofstream(dri_ / name).put('\0'); }
  std::filesystem::path dri_;
};

TEST_F(RenderNodes, OnlyARenderNodeCounts) {
  EXPECT_FALSE(has_render_node(dri_)) << "an empty folder";
  add("card0");
  add("by-path");
  EXPECT_FALSE(has_render_node(dri_)) << "a display node alone cannot render off-screen";
  add("renderD128");
  EXPECT_TRUE(has_render_node(dri_));
  EXPECT_FALSE(has_render_node(dri_ / "missing")) << "a machine without /dev/dri";
}

TEST(PaintOnCpu, OnlyWithoutAGpuAndWithoutAChoiceOfItsOwn) {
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
