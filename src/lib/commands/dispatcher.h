#pragma once
// The command dispatcher: every page call that is not a framework command arrives here. It finds the row
// of the command table, takes each argument out of the call by key (with the fixed rejection texts), runs
// the body and settles the page's promise with the body's JSON value or its message text.
//
// Threads: synchronous bodies run on the thread that delivers the call (the UI thread) and must stay short.
// Asynchronous bodies run as tasks on the command runtime, a thread pool; the blocking parts of some of
// them (registry tool, simulator reads, dialogs) go to a second pool, the blocking pool, and are awaited
// there. Bodies are plain blocking code, so every asynchronous call runs at once on a thread of its own
// (the pools grow while all their threads are busy): a call that waits never delays another.
//
// Registration: bodies are attached before the first call is delivered and never afterwards.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/app.h"
#include "lib/commands/command_table.h"
#include "base/result.h"

namespace velorin {

using Json = desktop::Json;

// A pool of threads for work that blocks. A job never waits for a busy thread: when every thread is busy
// the pool starts another, so one slow job cannot hold back an unrelated one. `threads` threads are kept
// once started; the ones beyond end when they have had no work for a while. Destruction waits for the
// work already handed to it.
//
// Thread contract: post() and run() from any thread; the pool's state sits behind one mutex.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `work` on a pool thread and waits for its answer. When the task dies (an exception escapes it),
  // the answer is `worker_failure_prefix` followed by the exception's text.
  template <class T>
  base::Result<T> run(std::function<base::Result<T>()> work, std::string_view worker_failure_prefix);

  // Hands a job to the pool without waiting. The job must not throw.
  void post(std::function<void()> job);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

using ArgumentValue = std::variant<std::string, bool, double, std::int32_t, std::uint32_t, std::uint16_t, std::int64_t>;

// The extracted parameters of one call, as the body sees them. Reading a key the row does not name, or with
// another type than the row's, is a programming error and throws std::logic_error.
class CommandArguments {
 public:
  CommandArguments(const CommandSpec& spec, std::string window_label, desktop::AppHandle app,
                   std::vector<ArgumentValue> values, BlockingPool& blocking_pool);

  const CommandSpec& spec() const { return *spec_; }
  const std::string& window_label() const { return window_label_; }
  const desktop::AppHandle& app() const { return app_; }
  BlockingPool& blocking_pool() const { return *blocking_pool_; }

  const std::string& text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  double float64(std::string_view key) const;
  std::int32_t int32(std::string_view key) const;
  std::uint32_t uint32(std::string_view key) const;
  std::uint16_t uint16(std::string_view key) const;
  std::int64_t int64(std::string_view key) const;

 private:
  const ArgumentValue& value_of(std::string_view key, ArgumentType type) const;

  const CommandSpec* spec_;
  std::string window_label_;
  desktop::AppHandle app_;
  std::vector<ArgumentValue> values_;  // one per argument parameter, in row order
  BlockingPool* blocking_pool_;
};

// A body answers its value as JSON (null for none) or fails with the one message text the page shows.
using CommandBody = std::function<base::Result<Json>(const CommandArguments&)>;

// A body that answers later: it hands its waiting to a pool of its own and returns at once, so a long wait
// never holds a thread of the command runtime. `answer` settles the call exactly once, from any thread.
using DeferredCommandBody = std::function<void(const CommandArguments&, desktop::Responder answer)>;

// Takes one argument out of the call's arguments (Rules: a byte payload, a missing key, a value that does
// not convert; an arguments value that is not an object has no keys).
base::Result<ArgumentValue> extract_argument(const Json& arguments, const CommandParameter& parameter,
                                       std::string_view command);

// The mismatch description's "found" part: `string "x"`, `integer `7``, `floating point `1.5``, ...
std::string describe_found_value(const Json& value);

// How many threads each pool keeps once started; both grow past that while all their threads are busy.
struct DispatcherOptions {
  std::size_t task_threads = 16;
  std::size_t blocking_threads = 16;
};

class Dispatcher {
 public:
  explicit Dispatcher(DispatcherOptions options = {});
  ~Dispatcher();  // waits for the tasks that are running
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Attaches the body of a row. Throws std::logic_error for a name that is not in the table or that
  // already has a body.
  void attach(std::string_view name, CommandBody body);
  // The same for a body that answers later (same refusals).
  void attach_deferred(std::string_view name, DeferredCommandBody body);
  bool has_body(std::string_view name) const;
  // The rows that have a body, in table order.
  std::vector<const CommandSpec*> served_commands() const;

  // Answers false, without touching `respond`, when the name is not a command with a body; the framework
  // then rejects the call as not found. Otherwise settles `respond` exactly once (at once for a
  // synchronous command, from a task for an asynchronous one) and answers true.
  bool invoke(desktop::Invocation invocation, desktop::Responder respond);

  BlockingPool& blocking_pool() { return blocking_; }

 private:
  void run_call(const CommandSpec& spec, const CommandBody& body, const DeferredCommandBody& deferred,
                desktop::Invocation& invocation, const desktop::Responder& respond);

  std::vector<CommandBody> bodies_;  // indexed like command_table()
  std::vector<DeferredCommandBody> deferred_;  // likewise; a row has at most one of the two
  BlockingPool blocking_;
  BlockingPool tasks_;               // destroyed first: running tasks finish before the bodies go
};

// The process-wide dispatcher, made on first use.
Dispatcher& command_dispatcher();

// The framework's command handler: the process-wide dispatcher's invoke.
bool invoke_handler(desktop::Invocation invocation, desktop::Responder respond);

// --- template implementation ---

template <class T>
base::Result<T> BlockingPool::run(std::function<base::Result<T>()> work, std::string_view worker_failure_prefix) {
  auto promise = std::make_shared<std::promise<base::Result<T>>>();
  auto answer = promise->get_future();
  std::string prefix(worker_failure_prefix);
  post([promise, work = std::move(work), prefix]() mutable {
    try {
      promise->set_value(work());
    } catch (const std::exception& error) {
      promise->set_value(base::fail(prefix + error.what()));
    } catch (...) {
      promise->set_value(base::fail(prefix + "the task ended without an answer"));
    }
  });
  return answer.get();
}

}  // namespace velorin
