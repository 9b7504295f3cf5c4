#pragma once
// How the windows are drawn. With a graphics processor the engine composites through OpenGL; where
// OpenGL is only a software rasteriser (a virtual display, a machine without a driver) emulating it
// costs far more than drawing in software, so the engine is told to composite in software instead.

#include <string_view>

namespace velorin::desktop::qt {

// Whether an OpenGL renderer name (GL_RENDERER) is a software rasteriser.
bool is_software_gl_renderer(std::string_view renderer);

// Chooses software drawing when OpenGL cannot be used or is a software rasteriser, unless the user
// chose a Qt Quick backend (QT_QUICK_BACKEND). Call after the application object exists and before the
// first web profile. Answers whether software drawing was chosen.
bool choose_rendering();

}  // namespace velorin::desktop::qt
