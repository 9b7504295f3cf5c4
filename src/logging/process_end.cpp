#include "logging/process_end.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "logging/log.h"

namespace velorin::logging {
namespace {

struct Closer {
  std::string name;
  std::function<void()> close;
};

struct Reason {
  std::string level;
  std::string message;
};

struct EndState {
  std::mutex mutex;
  std::vector<Closer> closers;
  bool closers_ran = false;
  std::optional<Reason> reason;
  std::atomic<bool> ending{false};
  std::atomic<bool> finishing{false};
};

// Never destroyed: the end skips static destructors anyway, and a closer may register from a thread
// that outlives main.
EndState& state() {
  static auto* value = new EndState();
  return *value;
}

std::optional<Reason> reason() {
  auto& all = state();
  std::lock_guard lock(all.mutex);
  return all.reason;
}

[[noreturn]] void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Once: the closers' thread and the deadline may both get here.
[[noreturn]] void finish(int code) {
  if (state().finishing.exchange(true)) wait_for_the_end();
  if (auto why = reason()) (void)write_last_log_line(why->level, why->message);
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

void register_exit_closer(std::string name, std::function<void()> closer) {
  auto& all = state();
  std::lock_guard lock(all.mutex);
  if (!all.closers_ran) all.closers.push_back({std::move(name), std::move(closer)});
}

void run_exit_closers() {
  std::vector<Closer> list;
  {
    auto& all = state();
    std::lock_guard lock(all.mutex);
    if (all.closers_ran) return;
    all.closers_ran = true;
    list = std::move(all.closers);
  }
  for (auto& closer : list) {
    try {
      closer.close();
    } catch (const std::exception& error) {
      (void)write_log("ERROR", "Closing " + closer.name + " at exit failed: " + error.what());
    } catch (...) {
      (void)write_log("ERROR", "Closing " + closer.name + " at exit failed");
    }
  }
}

void set_end_reason(std::string level, std::string message) {
  auto& all = state();
  std::lock_guard lock(all.mutex);
  if (!all.reason) all.reason = Reason{std::move(level), std::move(message)};
}

void end_process(int code) {
  if (state().ending.exchange(true)) wait_for_the_end();  // the first caller ends the process
  // A closer that hangs (a lock a stuck thread holds) must not keep a lost program alive.
  try {
    std::thread([code] {
      std::this_thread::sleep_for(END_DEADLINE);
      finish(code);
    }).detach();
  } catch (...) {
    // No thread to spare: the closers run without a deadline.
  }
  run_exit_closers();
  finish(code);
}

void end_process(int code, std::string level, std::string message) {
  set_end_reason(std::move(level), std::move(message));
  end_process(code);
}

}  // namespace velorin::logging
