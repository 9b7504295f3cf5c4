#include "platform/named_event.h"

#include <windows.h>

#include "platform/object_names.h"
#include "platform/win32/windows_text.h"

namespace velorin::platform {

struct NamedEventOpener {
  static std::unique_ptr<NamedEvent> make(HANDLE handle) {
    auto event = std::unique_ptr<NamedEvent>(new NamedEvent());
    event->handle_ = handle;
    return event;
  }
};

// The name goes with the last handle to the event, so destroying the creator's event ends it unless a
// reader still holds one.
NamedEvent::~NamedEvent() {
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

EventWait NamedEvent::wait(std::chrono::milliseconds timeout) {
  const auto milliseconds = timeout.count() < 0 ? 0 : timeout.count();
  const DWORD limit = milliseconds >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
  switch (::WaitForSingleObject(static_cast<HANDLE>(handle_), limit)) {
    case WAIT_OBJECT_0: return EventWait::signalled;
    case WAIT_TIMEOUT: return EventWait::timed_out;
    default: return EventWait::failed;
  }
}

bool NamedEvent::signal() { return ::SetEvent(static_cast<HANDLE>(handle_)) != 0; }

base::Result<std::unique_ptr<NamedEvent>> open_named_event(std::string_view windows_name) {
  // Waiting needs SYNCHRONIZE only; the handle is not handed to child processes.
  HANDLE handle = ::OpenEventW(SYNCHRONIZE, FALSE, win32::wide(windows_object_name(windows_name)).c_str());
  if (handle == nullptr) {
    return base::fail(win32::last_error_text());
  }
  return NamedEventOpener::make(handle);
}

base::Result<std::unique_ptr<NamedEvent>> create_named_event(std::string_view windows_name) {
  // Auto-reset: one wait takes one signal, and signals that meet no waiter do not pile up.
  HANDLE handle = ::CreateEventW(nullptr, FALSE, FALSE, win32::wide(windows_object_name(windows_name)).c_str());
  if (handle == nullptr) {
    return base::fail(win32::last_error_text());
  }
  return NamedEventOpener::make(handle);
}

}  // namespace velorin::platform
