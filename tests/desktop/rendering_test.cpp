// The software-drawing choice: which OpenGL renderer names are software rasterisers, and which engine
// notices it makes needless.
#include <gtest/gtest.h>

#include "desktop/qt/rendering.h"

namespace velorin::desktop::qt {
namespace {

TEST(Rendering, SoftwareRasterisersAreKnownByTheirRendererName) {
  // The first row carries a version after the driver's name, so comparing the whole string with
  // "llvmpipe" would fail it. An empty name must give false.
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
  // A failed row prints its renderer and the loop goes on, so one run shows every wrong row.
  for (const auto& c : cases) EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software) << c.renderer;
}

TEST(Rendering, OnlyTheNoticesOfMissingOpenGlAreKeptOffStandardError) {
  // The two "No suitable graphics backend found" rows differ only in their ending: a trailing
  // newline still matches, further words do not, so a plain prefix test would fail. The broken X11
  // connection must give false too.
  const struct {
    const char* message;
    bool dropped;
  } cases[] = {
      {"QXcbIntegration: Cannot create platform OpenGL context, neither GLX nor EGL are enabled", true},
      {"No suitable graphics backend found\n", true},
      {"No suitable graphics backend found for the window", false},
      {"QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'", false},
      {"The X11 connection broke (error 1). Did the X11 server die?", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_drawing_notice(c.message), c.dropped) << c.message;
}

}  // namespace
}  // namespace velorin::desktop::qt
