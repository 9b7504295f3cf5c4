#include "lib/shell/clean_exit.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "logging/log.h"

namespace velorin {
namespace {

struct Closer {
  std::string name;
  std::function<void()> close;
};

struct Closers {
  std::mutex mutex;
  std::vector<Closer> list;
  bool ran = false;
};

// Never destroyed: the exit skips static destructors anyway, and a closer may register from a thread
// that outlives main.
Closers& closers() {
  static auto* value = new Closers();
  return *value;
}

}  // namespace

void register_exit_closer(std::string name, std::function<void()> closer) {
  auto& all = closers();
  std::lock_guard lock(all.mutex);
  if (!all.ran) all.list.push_back({std::move(name), std::move(closer)});
}

void run_exit_closers() {
  std::vector<Closer> list;
  {
    auto& all = closers();
    std::lock_guard lock(all.mutex);
    if (all.ran) return;
    all.ran = true;
    list = std::move(all.list);
  }
  for (auto& closer : list) {
    try {
      closer.close();
    } catch (const std::exception& error) {
      (void)logging::write_log("ERROR", "Closing " + closer.name + " at exit failed: " + error.what());
    } catch (...) {
      (void)logging::write_log("ERROR", "Closing " + closer.name + " at exit failed");
    }
  }
}

void end_process_cleanly(int code) {
  run_exit_closers();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace velorin
