#include "platform/threads.h"

#include <process.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/win32/windows_text.h"

namespace velorin::platform {
namespace {

unsigned __stdcall run_body(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return 0;
}

}  // namespace

base::Status start_thread(std::function<void()> body, std::size_t stack_bytes, bool detached,
                                        StartedThread* started) {
  auto* owned = new std::function<void()>(std::move(body));
  // The C runtime's own start, so the thread's runtime state is set up and freed with it.
  const uintptr_t thread = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &run_body, owned,
                                            stack_bytes > 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (thread == 0) {
    const int error = errno;
    delete owned;
    return base::fail(std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
  }
  const auto handle = reinterpret_cast<HANDLE>(thread);
  if (detached || started == nullptr) {
    ::CloseHandle(handle);
    return base::done();
  }
  started->join = [handle] {
    ::WaitForSingleObject(handle, INFINITE);
    ::CloseHandle(handle);
  };
  return base::done();
}

void set_current_thread_name(const std::string& name) {
  // Windows 10 1607 and later; older systems and some compatibility layers have no thread names.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(::GetCurrentThread(), win32::wide(name).c_str());
}

bool raise_current_thread_priority() {
  return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST) != 0;
}

// Windows has no slice to ask for; the instant thread's priority does this work there.
bool prefer_short_time_slices() { return false; }

}  // namespace velorin::platform
