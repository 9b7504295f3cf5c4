#pragma once
// Native threads with a chosen name and stack size, detached or joined by the caller.

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"

namespace velorin::platform {

struct StartedThread {
  // Set only for joinable threads; waits for the thread to end.
  std::function<void()> join;
};

// Starts `body` on a new thread. `stack_bytes` 0 takes the platform's default. A detached thread is
// released at once. Fails with the system's error text when the thread cannot be created.
base::Status start_thread(std::function<void()> body, std::size_t stack_bytes, bool detached,
                          StartedThread* started = nullptr);

// Names the calling thread. Linux cuts names to 15 bytes; callers keep the full name themselves.
void set_current_thread_name(const std::string& name);

// Raises the calling thread to the highest normal priority; the result is not checked by callers.
bool raise_current_thread_priority();

// Asks for short scheduler time slices for the calling thread and every thread and process it starts
// afterwards. On Linux 6.12 and later a woken thread with a short slice runs soon beside the busy threads
// of other programs (a game's), without taking more than its share of the CPU and without any rights;
// elsewhere nothing changes and false is answered.
bool prefer_short_time_slices();

}  // namespace velorin::platform
