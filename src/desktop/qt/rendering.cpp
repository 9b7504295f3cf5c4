#include "desktop/qt/rendering.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "logging/log.h"
#include "platform/environment.h"

namespace velorin::desktop::qt {
namespace {

constexpr std::string_view SOFTWARE_RASTERISERS[] = {"llvmpipe", "softpipe", "swiftshader", "software rasterizer"};

// The renderer of a fresh OpenGL context, or nothing when no context can be made current.
std::optional<std::string> opengl_renderer() {
  QOpenGLContext context;
  if (!context.create()) return std::nullopt;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return std::nullopt;
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  std::string renderer = name != nullptr ? name : "";
  context.doneCurrent();
  return renderer;
}

}  // namespace

bool is_software_gl_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(std::begin(SOFTWARE_RASTERISERS), std::end(SOFTWARE_RASTERISERS),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

bool choose_rendering() {
  if (platform::environment_variable("QT_QUICK_BACKEND").value_or("") != "") return false;
  const auto renderer = opengl_renderer();
  if (renderer && !is_software_gl_renderer(*renderer)) return false;

  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  std::string flags = platform::environment_variable("QTWEBENGINE_CHROMIUM_FLAGS").value_or("");
  if (flags.find("--disable-gpu") == std::string::npos) {
    (void)platform::set_environment_variable("QTWEBENGINE_CHROMIUM_FLAGS",
                                             flags.empty() ? "--disable-gpu" : flags + " --disable-gpu");
  }
  (void)logging::write_log("INFO", "Drawing in software: " +
                              (renderer ? "OpenGL here is the software rasteriser " + *renderer
                                        : std::string("OpenGL is not available")) + ".");
  return true;
}

}  // namespace velorin::desktop::qt
