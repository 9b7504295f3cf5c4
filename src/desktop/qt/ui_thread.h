#pragma once
// Carries work to the Qt UI thread from any thread. call() waits for the answer; post() never waits.
// Once stop() has run (the event loop has ended), call() answers false at once and post() drops the
// work, so a worker thread that outlives the event loop never blocks on it.
//
// Made on the UI thread. The context object is used only while work is accepted: the shutdown deletes it
// after stop() while worker threads may still answer calls, so asking which thread runs never touches it.

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace velorin::desktop::qt {

class UiThread {
 public:
  explicit UiThread(QObject* context);

  bool on_ui_thread() const;
  // Runs fn on the UI thread and waits; false when the UI thread no longer runs work.
  bool call(const std::function<void()>& fn);
  void post(std::function<void()> fn);
  // On the UI thread, once: refuses further work and releases every waiting caller.
  void stop();

 private:
  struct Waiter;
  QObject* context_;
  std::thread::id ui_thread_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::set<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace velorin::desktop::qt
