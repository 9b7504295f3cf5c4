// The software-drawing choice: which OpenGL renderer names are software rasterisers.
#include <gtest/gtest.h>

#include "desktop/qt/rendering.h"

namespace velorin::desktop::qt {
namespace {

TEST(Rendering, SoftwareRasterisersAreKnownByTheirRendererName) {
  const struct {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Google SwiftShader", true},
      {"Microsoft Basic Render Driver / Software Rasterizer", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce RTX 3070/PCIe/SSE2", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace velorin::desktop::qt
