/*
 * Turns an escaped exception into a PanicInfo, then a FATAL log line and a report on standard
 * error. The terminate hook and the worker wrapper share this path and differ in what ends
 * afterwards: the process or the one thread.
 */
#include "logging/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "logging/log.h"
#include "platform/threads.h"

namespace velorin::logging {

void panic(const std::string& message, SourceLocation where) { throw Panic(message, where); }

PanicInfo panic_info_from(std::exception_ptr error) {
  PanicInfo info;
  info.file = "<unknown>";
  // Terminate can also be called with no exception in flight; the report then reads
  // "<unknown>:0:0" without a message.
  if (!error) return info;
  try {
    // Rethrowing gives access to the exception's type. Panic must be caught before std::exception,
    // its base, or the place would be lost.
    std::rethrow_exception(error);
  } catch (const Panic& failure) {
    info.file = failure.where().file_name();
    info.line = failure.where().line();
    info.column = failure.where().column();
    info.message = failure.what();
  } catch (const std::exception& failure) {
    info.message = failure.what();
  } catch (...) {
  }
  return info;
}

std::string describe_panic(const PanicInfo& info) {
  std::string text = "panicked at " + info.file + ":" + std::to_string(info.line) + ":" + std::to_string(info.column);
  if (info.message) text += ":\n" + *info.message;
  return text;
}

void log_panic(const PanicHandler& previous, const PanicInfo& info) {
  (void)write_log_from_fatal_hook("FATAL", "Velorin hit an unhandled panic: " + describe_panic(info));
  if (previous) previous(info);
}

void report_panic_on_stderr(const PanicInfo& info) {
  std::string text = describe_panic(info) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

namespace {

[[noreturn]] void terminate_hook() {
  log_panic(report_panic_on_stderr, panic_info_from(std::current_exception()));
  // Skips static destructors and exit handlers, which could hang or fail in a broken process.
  std::_Exit(FATAL_EXIT_CODE);
}

}  // namespace

void install_fatal_error_hook() { std::set_terminate(terminate_hook); }

base::Status spawn_worker_thread(const std::string& name, std::function<void()> body, std::size_t stack_bytes) {
  // Holds its own copies of name and body, because the detached thread may outlive this call.
  auto wrapped = [name, body = std::move(body)] {
    if (!name.empty()) platform::set_current_thread_name(name);
    try {
      body();
    } catch (...) {
      log_panic(report_panic_on_stderr, panic_info_from(std::current_exception()));
    }
  };
  return platform::start_thread(std::move(wrapped), stack_bytes, /*detached=*/true);
}

}  // namespace velorin::logging
