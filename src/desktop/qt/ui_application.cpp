#include "desktop/qt/ui_application.h"

#include <QEvent>
#include <QTimerEvent>

#include <chrono>
#include <cstring>

namespace velorin::desktop::qt {
namespace {

// The engine's work runs as a timer event posted to an object of this class (Qt WebEngine's own).
constexpr const char* ENGINE_PUMP_CLASS = "QWebEngineMessagePumpScheduler";
// How long the engine's queued tasks may run after each of its passes: a quarter of a frame.
constexpr auto CATCH_UP_BUDGET = std::chrono::milliseconds(4);

}  // namespace

bool UiApplication::is_engine_pump(QObject* receiver, QEvent* event) {
  if (event->type() != QEvent::Timer || receiver == nullptr) return false;
  const QMetaObject* kind = receiver->metaObject();
  if (engine_pump_ != nullptr) return kind == engine_pump_;
  if (std::strcmp(kind->className(), ENGINE_PUMP_CLASS) != 0) return false;
  engine_pump_ = kind;
  return true;
}

bool UiApplication::notify(QObject* receiver, QEvent* event) {
  const bool engine = is_engine_pump(receiver, event);
  if (engine) ++engine_tasks_;
  const bool handled = QApplication::notify(receiver, event);
  if (!engine || catching_up_) return handled;
  // The engine asks for its next task by posting the same event again: deliver those at once, within the
  // budget, instead of one a pass.
  catching_up_ = true;
  const auto until = std::chrono::steady_clock::now() + CATCH_UP_BUDGET;
  while (std::chrono::steady_clock::now() < until) {
    const int before = engine_tasks_;
    QCoreApplication::sendPostedEvents(receiver, QEvent::Timer);
    if (engine_tasks_ == before) break;  // nothing more was queued
  }
  catching_up_ = false;
  return handled;
}

}  // namespace velorin::desktop::qt
