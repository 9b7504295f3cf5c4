/*
 * Runs functions on the UI thread by queuing them to context_. call() shares a Waiter with its
 * queued function and sleeps until that function finishes or stop() cancels it. mutex_ guards
 * stopped_ and waiting_, and is taken before a waiter's mutex where both are held.
 */
#include "desktop/qt/ui_thread.h"

#include <condition_variable>

namespace velorin::desktop::qt {

struct UiThread::Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  bool cancelled = false;
};

UiThread::UiThread(QObject* context) : context_(context), ui_thread_(std::this_thread::get_id()) {}

bool UiThread::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

bool UiThread::call(const std::function<void()>& fn) {
  // Queuing from here would block the very thread that has to run fn.
  if (on_ui_thread()) {
    fn();
    return true;
  }
  auto waiter = std::make_shared<Waiter>();
  {
    // Queuing happens under the same lock as the stopped_ check, so stop() cannot fall between
    // them and finds this waiter in waiting_.
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    waiting_.insert(waiter);
    QMetaObject::invokeMethod(
        context_,
        [waiter, &fn] {
          // Cancelled waiters have returned already: fn may refer to their stack. Cancelling happens
          // on this thread, so it cannot overlap with running fn.
          {
            std::lock_guard lock(waiter->mutex);
            if (waiter->cancelled) return;
          }
          fn();
          std::lock_guard lock(waiter->mutex);
          waiter->finished = true;
          waiter->changed.notify_all();
        },
        Qt::QueuedConnection);
  }
  bool finished;
  {
    std::unique_lock lock(waiter->mutex);
    waiter->changed.wait(lock, [&] { return waiter->finished || waiter->cancelled; });
    finished = waiter->finished;
  }
  // The waiter's mutex is released by now: stop() locks mutex_ first, so the opposite order here
  // could deadlock.
  std::lock_guard lock(mutex_);
  waiting_.erase(waiter);
  return finished;
}

void UiThread::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

void UiThread::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (const auto& waiter : waiting_) {
    std::lock_guard waiter_lock(waiter->mutex);
    waiter->cancelled = true;
    waiter->changed.notify_all();
  }
}

}  // namespace velorin::desktop::qt
