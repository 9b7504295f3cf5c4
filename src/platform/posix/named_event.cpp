/*
 * Implements events shared by name between processes on top of POSIX named semaphores. Opening and
 * creating both translate the name, get a semaphore and wrap it through NamedEventOpener, but only
 * the creating side removes the name on destruction. A successful wait takes one from the count,
 * so one signal releases one waiter.
 */
#include "platform/named_event.h"

#include <fcntl.h>
#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/object_names.h"
#include "platform/posix/system_text.h"

namespace velorin::platform {

struct NamedEventOpener {
  static std::unique_ptr<NamedEvent> make(sem_t* semaphore, std::string name, bool owns) {
    auto event = std::unique_ptr<NamedEvent>(new NamedEvent());
    event->handle_ = semaphore;
    event->posix_name_ = std::move(name);
    event->owns_name_ = owns;
    return event;
  }
};

NamedEvent::~NamedEvent() {
  if (handle_ != nullptr) ::sem_close(static_cast<sem_t*>(handle_));
  if (owns_name_) ::sem_unlink(posix_name_.c_str());
}

EventWait NamedEvent::wait(std::chrono::milliseconds timeout) {
  auto* semaphore = static_cast<sem_t*>(handle_);
  timespec deadline{};
  ::clock_gettime(CLOCK_REALTIME, &deadline);
  // Carries whole seconds out of the nanoseconds, as sem_timedwait rejects 1,000,000,000 or more.
  // With 1500 ms at 0.7 s past a second, the sum is 1,200,000,000, so tv_sec grows by 2 and
  // tv_nsec is 200,000,000.
  const auto total_ns = deadline.tv_nsec + (timeout.count() % 1000) * 1'000'000L;
  deadline.tv_sec += static_cast<time_t>(timeout.count() / 1000 + total_ns / 1'000'000'000L);
  deadline.tv_nsec = total_ns % 1'000'000'000L;
  while (true) {
    if (::sem_timedwait(semaphore, &deadline) == 0) return EventWait::signalled;
    // The deadline is absolute, so retrying does not lengthen the wait.
    if (errno == EINTR) continue;
    return errno == ETIMEDOUT ? EventWait::timed_out : EventWait::failed;
  }
}

bool NamedEvent::signal() {
  auto* semaphore = static_cast<sem_t*>(handle_);
  int pending = 0;
  // Signals repeated before a wait merge: a pending count is left as it is.
  if (::sem_getvalue(semaphore, &pending) == 0 && pending > 0) return true;
  return ::sem_post(semaphore) == 0;
}

base::Result<std::unique_ptr<NamedEvent>> open_named_event(std::string_view windows_name) {
  std::string name = posix_object_name(windows_name);
  sem_t* semaphore = ::sem_open(name.c_str(), 0);
  if (semaphore == SEM_FAILED) {
    return base::fail(system_text(errno));
  }
  return NamedEventOpener::make(semaphore, std::move(name), false);
}

base::Result<std::unique_ptr<NamedEvent>> create_named_event(std::string_view windows_name) {
  std::string name = posix_object_name(windows_name);
  // Without O_EXCL an existing semaphore is opened with its current count; the initial 0 applies
  // only to a new one.
  sem_t* semaphore = ::sem_open(name.c_str(), O_CREAT, 0600, 0);
  if (semaphore == SEM_FAILED) {
    return base::fail(system_text(errno));
  }
  return NamedEventOpener::make(semaphore, std::move(name), true);
}

}  // namespace velorin::platform
