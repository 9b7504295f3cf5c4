#pragma once
// The clean exit, in one order: the event loop has ended and the web engine has written web storage out
// (run() returns only then); the closers that concerns registered (open recordings, the LMU capture) run
// in the order they were registered; then the process ends without running static destructors, which
// the detached worker threads still use (the snapshot caches, the log mutex, the readers' tables).
//
// Thread contract: the closer list sits behind one mutex. Any thread may register at any time; closers
// run once, on the thread that ends the process, with the mutex released (a closer may take its own
// concern's locks, which the worker threads also take). A closer registered after the exit began never runs.

#include <functional>
#include <string>

namespace velorin {

// `name` names the closer in the log when it fails.
void register_exit_closer(std::string name, std::function<void()> closer);

// Runs the registered closers once, in registration order; one that throws is logged and the others
// still run. A second call runs nothing.
void run_exit_closers();

// run_exit_closers, then standard output and error flushed, then the process ends with `code`.
[[noreturn]] void end_process_cleanly(int code);

}  // namespace velorin
