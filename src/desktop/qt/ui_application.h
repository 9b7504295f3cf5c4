#pragma once
// The application object of the UI thread. The web engine runs its own work on this thread one task per
// pass of Qt's event loop; with twenty widgets drawing, a pass takes long and the engine's queue (where
// every page call waits before the core sees it) backs up by seconds. Each time the engine's task has run,
// it gets a few milliseconds more for the tasks queued behind it.

#include <QApplication>

namespace velorin::desktop::qt {

class UiApplication : public QApplication {
 public:
  UiApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  bool is_engine_pump(QObject* receiver, QEvent* event);

  const QMetaObject* engine_pump_ = nullptr;  // the engine's scheduler class, once seen
  bool catching_up_ = false;
  int engine_tasks_ = 0;
};

}  // namespace velorin::desktop::qt
