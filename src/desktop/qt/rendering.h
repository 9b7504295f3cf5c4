#pragma once
// How the windows are drawn. With a graphics processor the engine composites through OpenGL; where
// OpenGL is only a software rasteriser (a virtual display, a machine without a driver) emulating it
// costs far more than drawing in software, so the engine is told to composite in software instead.
//
// The OpenGL driver is asked for its renderer in a short-lived forked child: once loaded, a software
// rasteriser (Mesa's llvmpipe with LLVM) stays mapped in the process for good, about 30 MB that a program
// drawing in software never uses.

#include <string_view>

namespace velorin::desktop::qt {

// Whether an OpenGL renderer name (GL_RENDERER) is a software rasteriser.
bool is_software_gl_renderer(std::string_view renderer);

// Whether a Qt message is one the platform or the engine prints only because drawing in software leaves
// them no OpenGL ("No suitable graphics backend found"); those are kept off standard error then.
bool is_software_drawing_notice(std::string_view message);

// Chooses software drawing when OpenGL cannot be used or is a software rasteriser, unless the user
// chose a Qt Quick backend (QT_QUICK_BACKEND). Drawing in software, the program loads no OpenGL at all,
// and the notices above are dropped. Call before the application object exists; answers whether
// software drawing was chosen.
bool choose_rendering();

// Once the application object exists and before the first window: draws the windows in software when
// that was chosen.
void apply_rendering_choice();

}  // namespace velorin::desktop::qt
