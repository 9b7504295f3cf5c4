#pragma once
// The one end of the process, whatever ends it: a quit, a termination signal, the installer, a lost display,
// a library that calls exit() or hits a fatal error. The closers that concerns registered (open recordings,
// the LMU capture) run in the order they were registered, the reason becomes the log's last line, and the
// process ends with its code without running static destructors, which the detached worker threads still
// use (the snapshot caches, the log mutex, the readers' tables). A requested end comes here once the event
// loop has ended and web storage is written out; a forced one comes straight from where the loss was seen.
//
// Thread contract: the closer list and the reason sit behind one mutex. Any thread may register at any
// time; closers run once, on the thread that ends the process, with the mutex released (a closer may take
// its own concern's locks, which the worker threads also take). A closer registered after the end began
// never runs. Any thread may call end_process: the first call ends the process, and a concurrent or later
// one waits for it and never returns. Should a closer hang, the process still ends after END_DEADLINE.

#include <chrono>
#include <functional>
#include <string>

namespace velorin::logging {

inline constexpr std::chrono::seconds END_DEADLINE{5};

// `name` names the closer in the log when it fails.
void register_exit_closer(std::string name, std::function<void()> closer);

// Runs the registered closers once, in registration order; one that throws is logged and the others
// still run. A second call runs nothing.
void run_exit_closers();

// Why the process is about to end: the level and whole message of the log's last line. The first reason
// given is kept; an end without a reason (a second start handing over) writes no line.
void set_end_reason(std::string level, std::string message);

// run_exit_closers, the reason line, standard output and error flushed, then the process ends with `code`.
[[noreturn]] void end_process(int code);
// set_end_reason, then end_process.
[[noreturn]] void end_process(int code, std::string level, std::string message);

}  // namespace velorin::logging
