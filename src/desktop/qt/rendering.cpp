#include "desktop/qt/rendering.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QtGlobal>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "logging/log.h"
#include "platform/environment.h"

namespace velorin::desktop::qt {
namespace {

constexpr std::string_view SOFTWARE_RASTERISERS[] = {"llvmpipe", "softpipe", "swiftshader", "software rasterizer"};
constexpr auto PROBE_LIMIT = std::chrono::seconds(10);
constexpr std::size_t RENDERER_NAME_LIMIT = 4096;
constexpr const char* GL_INTEGRATION_VARIABLE = "QT_XCB_GL_INTEGRATION";

// Set by choose_rendering when it chose software drawing.
bool software_chosen = false;

// The platform's and the engine's notices that they found no OpenGL, which drawing in software turns off on
// purpose (the log says so): they only restate that choice.
constexpr std::string_view SOFTWARE_DRAWING_NOTICES[] = {
    "QXcbIntegration: Cannot create platform OpenGL context, neither GLX nor EGL are enabled",
    "No suitable graphics backend found",
};

QtMessageHandler next_message_handler = nullptr;

void drop_software_drawing_notices(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && is_software_drawing_notice(message.toStdString())) return;
  if (next_message_handler) next_message_handler(type, context, message);
}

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

// Asks the driver in a forked child: the renderer's name, or nothing when the child found no OpenGL,
// failed or took too long. The child only makes its own platform connection and context, writes one
// line to the pipe and is ended; it never returns into the program.
std::optional<std::string> probe_in_child() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(out[0]);
    close(out[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(out[0]);
    static int probe_argc = 1;
    static char probe_name[] = "velorin-opengl-probe";
    static char* probe_argv[] = {probe_name, nullptr};
    // Never destroyed: the child ends right after its answer, without running any teardown.
    new QGuiApplication(probe_argc, probe_argv);
    const auto renderer = opengl_renderer();
    const std::string answer = renderer ? "renderer: " + *renderer + "\n" : std::string("none\n");
    for (std::size_t written = 0; written < answer.size();) {
      const ssize_t put = write(out[1], answer.data() + written, answer.size() - written);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) _exit(1);
      written += static_cast<std::size_t>(put);
    }
    _exit(0);
  }
  close(out[1]);

  // The answer is one line; the child is not waited for beyond it.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + PROBE_LIMIT;
  while (text.find('\n') == std::string::npos && text.size() <= RENDERER_NAME_LIMIT) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{out[0], POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char buffer[512];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  const auto end = text.find('\n');
  const std::string marker = "renderer: ";
  if (end == std::string::npos || text.rfind(marker, 0) != 0) return std::nullopt;
  return text.substr(marker.size(), end - marker.size());
}

}  // namespace

bool is_software_gl_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(std::begin(SOFTWARE_RASTERISERS), std::end(SOFTWARE_RASTERISERS),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

bool is_software_drawing_notice(std::string_view message) {
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.remove_suffix(1);
  return std::find(std::begin(SOFTWARE_DRAWING_NOTICES), std::end(SOFTWARE_DRAWING_NOTICES), message) !=
         std::end(SOFTWARE_DRAWING_NOTICES);
}

bool choose_rendering() {
  if (platform::environment_variable("QT_QUICK_BACKEND").value_or("") != "") return false;
  const auto renderer = probe_in_child();
  if (renderer && !is_software_gl_renderer(*renderer)) return false;

  std::string flags = platform::environment_variable("QTWEBENGINE_CHROMIUM_FLAGS").value_or("");
  if (flags.find("--disable-gpu") == std::string::npos) {
    (void)platform::set_environment_variable("QTWEBENGINE_CHROMIUM_FLAGS",
                                             flags.empty() ? "--disable-gpu" : flags + " --disable-gpu");
  }
  // Without this the platform still makes a shared OpenGL context at its start, which loads the driver.
  // It stays set: the engine's processes start later and see the same platform.
  if (!platform::environment_variable(GL_INTEGRATION_VARIABLE)) {
    (void)platform::set_environment_variable(GL_INTEGRATION_VARIABLE, "none");
  }
  software_chosen = true;
  next_message_handler = qInstallMessageHandler(drop_software_drawing_notices);
  (void)logging::write_log("INFO", "Drawing in software: " +
                              (renderer ? "OpenGL here is the software rasteriser " + *renderer
                                        : std::string("OpenGL is not available")) + ".");
  return true;
}

void apply_rendering_choice() {
  if (software_chosen) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace velorin::desktop::qt
