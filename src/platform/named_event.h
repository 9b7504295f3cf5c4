#pragma once
// Named events that a producer signals once per new frame (the simulator's data-valid event). On Linux
// an event is a named semaphore; signal() posts only when no post is pending, so a reader that falls
// behind finds one pending signal, like a Windows auto-reset event, never a backlog.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velorin::platform {

enum class EventWait { signalled, timed_out, failed };

class NamedEvent {
 public:
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  ~NamedEvent();

  EventWait wait(std::chrono::milliseconds timeout);
  bool signal();

 private:
  friend struct NamedEventOpener;
  NamedEvent() = default;
  void* handle_ = nullptr;
  std::string posix_name_;
  bool owns_name_ = false;
};

// Opens an existing event for waiting; fails with the system's words when it does not exist.
base::Result<std::unique_ptr<NamedEvent>> open_named_event(std::string_view windows_name);

// Creates (or opens) the event for signalling; its name is removed when the returned event is destroyed.
base::Result<std::unique_ptr<NamedEvent>> create_named_event(std::string_view windows_name);

}  // namespace velorin::platform
