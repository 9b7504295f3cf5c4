#pragma once
// Fatal errors are uncaught C++ exceptions. On the main thread the terminate hook logs a FATAL line,
// reports on standard error and ends the process with exit code 101; on a worker thread the wrapper of
// spawn_worker_thread logs the same line and ends only that thread.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "base/result.h"

namespace velorin::logging {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14, the fuzzing compiler, has no std::source_location with this standard library; the same
// builtins give the same answer.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) noexcept {
    return SourceLocation{file, line, column};
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return column_; }
  const char* file_ = "";
  unsigned line_ = 0;
  unsigned column_ = 0;
};
#endif

inline constexpr int FATAL_EXIT_CODE = 101;

// An exception that remembers where it was raised, so the FATAL line can say where.
class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, SourceLocation where) : std::runtime_error(message), where_(where) {}
  const SourceLocation& where() const { return where_; }

 private:
  SourceLocation where_;
};

[[noreturn]] void panic(const std::string& message, SourceLocation where = SourceLocation::current());

struct PanicInfo {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::optional<std::string> message;
};

PanicInfo panic_info_from(std::exception_ptr error);

// "panicked at file:line:column" plus ":\n<message>" when there is one.
std::string describe_panic(const PanicInfo& info);

using PanicHandler = std::function<void(const PanicInfo&)>;

// The hook's body: one FATAL line (prefix, then the description), then the previous handler.
void log_panic(const PanicHandler& previous, const PanicInfo& info);

// The default report of a failure: its description on standard error.
void report_panic_on_stderr(const PanicInfo& info);

// Installs the process-wide terminate hook (log, report, exit 101).
void install_fatal_error_hook();

// Starts a detached worker thread. `name` (when not empty) names the thread; an exception escaping
// `body` is logged as FATAL and ends this thread alone. Answers the system's text when the thread
// cannot be created. stack_bytes 0 is the platform default.
base::Status spawn_worker_thread(const std::string& name, std::function<void()> body, std::size_t stack_bytes = 0);

}  // namespace velorin::logging
