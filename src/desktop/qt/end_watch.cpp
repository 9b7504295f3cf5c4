#include "desktop/qt/end_watch.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdlib>
#include <string>

#include "desktop/qt/x11_server.h"
#include "logging/fatal.h"
#include "logging/process_end.h"

// Last: Xlib defines macros (Status, Bool) that clash with names above.
#include <X11/Xlib.h>

namespace velorin::desktop::qt {
namespace {

constexpr int LOST_DISPLAY_EXIT_CODE = 1;

[[noreturn]] void end_for_lost_display() {
  logging::end_process(LOST_DISPLAY_EXIT_CODE, "WARN", "Display connection lost; quitting.");
}

// Xlib must not get control back: it would call exit() itself.
int on_display_io_error(Display*) { end_for_lost_display(); }

QtMessageHandler previous_message_handler = nullptr;

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (previous_message_handler) previous_message_handler(type, context, message);  // still on standard error
  if (type == QtFatalMsg) {
    logging::end_process(logging::FATAL_EXIT_CODE, "FATAL",
                         "A library hit a fatal error: " + message.toStdString() + "; quitting.");
  }
  // Qt's X11 backend warns so right before its exit(1) when its own event processing finds the
  // connection broken, a path Xlib's handler never sees.
  if (type == QtWarningMsg && message.startsWith(QStringLiteral("The X11 connection broke"))) end_for_lost_display();
}

std::atomic<bool> watching_exits{false};

#if defined(__GLIBC__)
// Runs inside exit(), before the static destructors registered earlier (those of objects first used
// later may already have run; the paths above come before exit() for that reason).
void on_exit_call(int status, void*) {
  if (!watching_exits.load()) return;
  if (x11_connection_broken()) end_for_lost_display();
  logging::end_process(status, "WARN",
                       "A library ended the program with exit code " + std::to_string(status) + "; quitting.");
}
#endif

}  // namespace

void watch_forced_ends() {
  static const bool installed = [] {
    previous_message_handler = qInstallMessageHandler(on_qt_message);
#if defined(__GLIBC__)
    (void)::on_exit(on_exit_call, nullptr);
#endif
    return true;
  }();
  (void)installed;
  // Again for each application object: the X11 backend puts its own back while it connects.
  XSetIOErrorHandler(on_display_io_error);  // every Xlib display of the process, ours and Qt's
  watching_exits = true;
}

void stop_watching_exits() { watching_exits = false; }

}  // namespace velorin::desktop::qt
