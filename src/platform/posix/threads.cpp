#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace velorin::platform {
namespace {

void* run_body(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

}  // namespace

base::Status start_thread(std::function<void()> body, std::size_t stack_bytes, bool detached,
                          StartedThread* started) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stack_bytes > 0) {
    if (int error = pthread_attr_setstacksize(&attributes, stack_bytes); error != 0) {
      pthread_attr_destroy(&attributes);
      return base::fail(std::strerror(error));
    }
  }
  if (detached) pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto* owned = new std::function<void()>(std::move(body));
  pthread_t thread{};
  int error = pthread_create(&thread, &attributes, &run_body, owned);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete owned;
    return base::fail(std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
  }
  if (!detached && started != nullptr) {
    started->join = [thread] { pthread_join(thread, nullptr); };
  }
  return base::done();
}

void set_current_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

namespace {

// The kernel's sched_attr in its first form (the C library has no declaration of its own).
struct SchedulerAttributes {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for the normal policy: the requested time slice, in ns
  std::uint64_t deadline;
  std::uint64_t period;
};

// A tenth of the default slice on a machine of a few cores, and three times the shortest allowed.
constexpr std::uint64_t SHORT_SLICE_NS = 300'000;

}  // namespace

bool prefer_short_time_slices() {
#ifdef SYS_sched_setattr
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (nice == -1 && errno != 0) return false;
  SchedulerAttributes attributes{};
  attributes.size = sizeof attributes;
  attributes.policy = SCHED_OTHER;
  attributes.nice = nice;  // kept: the call sets it too
  attributes.runtime = SHORT_SLICE_NS;
  return ::syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
#else
  return false;
#endif
}

bool raise_current_thread_priority() {
  // Without real-time rights the best a Linux thread can do is a lower nice value.
  return ::setpriority(PRIO_PROCESS, 0, -10) == 0;
}

}  // namespace velorin::platform
