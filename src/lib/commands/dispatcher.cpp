/*
 * Carries a page call from its arrival to its one answer, and supplies the growing thread pool
 * behind it. invoke looks up the row, then runs run_call on the calling thread for a sync row or
 * posts it to the task pool for the others. run_call extracts the arguments in row order, stops at
 * the first that does not convert, and otherwise runs the row's body, whose result or error text
 * becomes the answer. The body lists are read without a lock, so attaching must be over before
 * calls arrive.
 */
#include "lib/commands/dispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/text.h"

namespace velorin {

// ---------------------------------------------------------------------------------------------------------
// Blocking pool

namespace {

// A thread beyond the kept ones ends after this long without work.
constexpr auto SPARE_THREAD_IDLE = std::chrono::seconds(20);

}  // namespace

// The threads share the state: each holds it, so the last one to end frees it, after the pool's owner
// has stopped waiting. Guarded by `mutex`: everything below it.
struct BlockingPool::Impl {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_ended;
  std::deque<std::function<void()>> queue;
  std::size_t kept = 1;
  std::size_t threads = 0;
  std::size_t waiting = 0;  // threads waiting for work
  bool stopping = false;

  static void work(const std::shared_ptr<Impl>& self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      if (!self->queue.empty()) {
        auto job = std::move(self->queue.front());
        self->queue.pop_front();
        lock.unlock();
        // Runs without the mutex so that other threads can take work and the job itself may post
        // more. An exception here would leave the thread function and end the process.
        job();
        job = nullptr;  // its captures go before the lock is taken again
        lock.lock();
        continue;
      }
      if (self->stopping) break;
      ++self->waiting;
      const bool woken = self->work_ready.wait_for(lock, SPARE_THREAD_IDLE,
                                                    [&] { return !self->queue.empty() || self->stopping; });
      --self->waiting;
      // A false woken means the idle time ran out with the queue still empty, so no job is left
      // behind. The mutex stays held from this test to the decrement below, so with 16 kept and 18
      // idle exactly two leave.
      if (!woken && self->threads > self->kept) break;
    }
    if (--self->threads == 0) self->all_ended.notify_all();
  }
};

// Starts no thread: post makes them as work arrives. The count is how many outlive their idle
// time, at least one even when zero is asked for.
BlockingPool::BlockingPool(std::size_t threads) : impl_(std::make_shared<Impl>()) {
  impl_->kept = threads == 0 ? 1 : threads;
}

BlockingPool::~BlockingPool() {
  // Without dropping the queue: the work handed over runs first.
  std::unique_lock lock(impl_->mutex);
  impl_->stopping = true;
  impl_->work_ready.notify_all();
  impl_->all_ended.wait(lock, [&] { return impl_->threads == 0; });
}

// With two threads waiting, two quick posts each wake one (1 <= 2, then 2 <= 2); a third before
// either has resumed makes 3 > 2 and starts a thread. This works because a woken thread stays
// counted in waiting until it has the mutex back, and its job stays queued as long.
void BlockingPool::post(std::function<void()> job) {
  std::unique_lock lock(impl_->mutex);
  impl_->queue.push_back(std::move(job));
  // Every job has a thread of its own to run on at once: a waiting one, or a new one.
  if (impl_->queue.size() <= impl_->waiting) {
    impl_->work_ready.notify_one();
    return;
  }
  try {
    // The new thread blocks on the mutex held here, so it is counted before it can take work or
    // end. It gets its own copy of the shared pointer to the state.
    std::thread(Impl::work, impl_).detach();
    ++impl_->threads;
  } catch (const std::system_error&) {
    // No thread to be had: the job waits for one of the busy ones, or runs here when there is none.
    if (impl_->threads > 0) return;
    // With no threads at all nobody would take the job, so it comes back out of the queue and runs
    // on the caller's thread, after unlocking because it may post again.
    auto queued = std::move(impl_->queue.back());
    impl_->queue.pop_back();
    lock.unlock();
    queued();
  }
}

// ---------------------------------------------------------------------------------------------------------
// Arguments

CommandArguments::CommandArguments(const CommandSpec& spec, std::string window_label, desktop::AppHandle app,
                                   std::vector<ArgumentValue> values, BlockingPool& blocking_pool)
    : spec_(&spec),
      window_label_(std::move(window_label)),
      app_(std::move(app)),
      values_(std::move(values)),
      blocking_pool_(&blocking_pool) {}

// Counts argument parameters only, because values_ has no entries for window and app: in
// set_widget_size(app, widget, width, height), "width" is the third parameter but values_[1]. A
// matching key with another type throws like an unknown key, so the std::get calls below meet the
// alternative they ask for.
const ArgumentValue& CommandArguments::value_of(std::string_view key, ArgumentType type) const {
  std::size_t index = 0;
  for (const auto& parameter : spec_->parameters()) {
    if (parameter.kind != ParameterKind::argument) continue;
    if (parameter.key == key) {
      if (parameter.type != type || index >= values_.size()) break;
      return values_[index];
    }
    ++index;
  }
  throw std::logic_error("command " + std::string(spec_->name) + " has no argument " + std::string(key) +
                         " of the asked type");
}

const std::string& CommandArguments::text(std::string_view key) const {
  return std::get<std::string>(value_of(key, ArgumentType::text));
}
bool CommandArguments::boolean(std::string_view key) const {
  return std::get<bool>(value_of(key, ArgumentType::boolean));
}
double CommandArguments::float64(std::string_view key) const {
  return std::get<double>(value_of(key, ArgumentType::float64));
}
std::int32_t CommandArguments::int32(std::string_view key) const {
  return std::get<std::int32_t>(value_of(key, ArgumentType::int32));
}
std::uint32_t CommandArguments::uint32(std::string_view key) const {
  return std::get<std::uint32_t>(value_of(key, ArgumentType::uint32));
}
std::uint16_t CommandArguments::uint16(std::string_view key) const {
  return std::get<std::uint16_t>(value_of(key, ArgumentType::uint16));
}
std::int64_t CommandArguments::int64(std::string_view key) const {
  return std::get<std::int64_t>(value_of(key, ArgumentType::int64));
}

// ---------------------------------------------------------------------------------------------------------
// Extraction

namespace {

// Echoed texts are cut: a hostile megabyte-long value does not come back whole in the rejection.
constexpr std::size_t ECHOED_TEXT_MAX_CHARS = 64;

// Invalid UTF-8 is replaced instead of making dump throw, so a badly encoded value can still be
// described in its rejection.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string prefix_of(std::string_view key, std::string_view command) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  return text;
}

// The form tells two cases apart: a port of "80" is an invalid type because it is a string, while
// a port of 70000 is an invalid value because it is an integer beyond u16.
base::Failure mismatch(std::string_view form, const Json& found, ArgumentType type, std::string_view key,
                 std::string_view command) {
  std::string text = prefix_of(key, command);
  text += form;
  text += ": ";
  text += describe_found_value(found);
  text += ", expected ";
  text += expected_type_name(type);
  return base::fail(std::move(text));
}

// An integer member as a signed or unsigned 64-bit value; nullopt for every non-integer.
struct Integer {
  bool negative = false;
  std::uint64_t magnitude_or_value = 0;  // the value when not negative
  std::int64_t signed_value = 0;         // valid when negative
};

// The unsigned test comes first because is_number_integer is also true for unsigned values, and
// reading one above the int64 maximum as signed would give a wrong number. A float is refused even
// when whole, so 7.0 does not pass as 7.
std::optional<Integer> integer_of(const Json& value) {
  if (value.is_number_unsigned()) return Integer{false, value.get<std::uint64_t>(), 0};
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return Integer{false, static_cast<std::uint64_t>(signed_value), 0};
    return Integer{true, 0, signed_value};
  }
  return std::nullopt;
}

// Negative and other numbers are compared separately, so no comparison mixes signed with unsigned.
// With low 0 every negative number fails: -1 is refused for a uint32.
bool in_range(const Integer& number, std::int64_t low, std::uint64_t high) {
  if (number.negative) return number.signed_value >= low;
  return number.magnitude_or_value <= high;
}

}  // namespace

std::string describe_found_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      std::string shown = base::truncate_chars(text, ECHOED_TEXT_MAX_CHARS);
      const bool cut = shown.size() < text.size();
      std::string quoted = json_text(Json(shown));
      if (cut) quoted.insert(quoted.size() - 1, "...");
      return "string " + quoted;
    }
    case Json::value_t::number_float: return "floating point `" + json_text(value) + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + json_text(value) + "`";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::null: return "null";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

base::Result<ArgumentValue> extract_argument(const Json& arguments, const CommandParameter& parameter,
                                       std::string_view command) {
  const std::string_view key = parameter.key;
  if (arguments.is_binary()) {
    std::string text = prefix_of(key, command);
    text += "command ";
    text += command;
    text += " expected a value for key ";
    text += key;
    text += " but the IPC call used a bytes payload";
    return base::fail(std::move(text));
  }
  const Json* member = nullptr;
  if (arguments.is_object()) {
    auto found = arguments.find(std::string(key));
    // A member holding null counts as found, so it is rejected below as an invalid type and not as
    // a missing key.
    if (found != arguments.end()) member = &*found;
  }
  if (member == nullptr) {
    std::string text = prefix_of(key, command);
    text += "command ";
    text += command;
    text += " missing required key ";
    text += key;
    return base::fail(std::move(text));
  }
  const Json& value = *member;
  const ArgumentType type = parameter.type;
  switch (type) {
    case ArgumentType::text:
      if (!value.is_string()) return mismatch("invalid type", value, type, key, command);
      return ArgumentValue{value.get<std::string>()};
    case ArgumentType::boolean:
      if (!value.is_boolean()) return mismatch("invalid type", value, type, key, command);
      return ArgumentValue{value.get<bool>()};
    case ArgumentType::float64:
      // Integers are accepted too: a scale of 1 becomes 1.0.
      if (!value.is_number()) return mismatch("invalid type", value, type, key, command);
      return ArgumentValue{value.get<double>()};
    case ArgumentType::int32:
    case ArgumentType::uint32:
    case ArgumentType::uint16:
    case ArgumentType::int64: {
      const auto number = integer_of(value);
      if (!number) return mismatch("invalid type", value, type, key, command);
      // A break in here leaves the inner switch only and lands on the "invalid value" mismatch, so
      // the casts run just for numbers in range. For the unsigned types, passing the check also
      // rules out a negative number, so magnitude_or_value holds the value.
      switch (type) {
        case ArgumentType::int32:
          if (!in_range(*number, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()))
            break;
          return ArgumentValue{static_cast<std::int32_t>(number->negative ? number->signed_value
                                                                           : static_cast<std::int64_t>(number->magnitude_or_value))};
        case ArgumentType::uint32:
          if (!in_range(*number, 0, std::numeric_limits<std::uint32_t>::max())) break;
          return ArgumentValue{static_cast<std::uint32_t>(number->magnitude_or_value)};
        case ArgumentType::uint16:
          if (!in_range(*number, 0, std::numeric_limits<std::uint16_t>::max())) break;
          return ArgumentValue{static_cast<std::uint16_t>(number->magnitude_or_value)};
        case ArgumentType::int64:
          if (!in_range(*number, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()))
            break;
          return ArgumentValue{number->negative ? number->signed_value
                                                : static_cast<std::int64_t>(number->magnitude_or_value)};
        default: break;
      }
      return mismatch("invalid value", value, type, key, command);
    }
  }
  return mismatch("invalid type", value, type, key, command);
}

// ---------------------------------------------------------------------------------------------------------
// Dispatch

namespace {

// Exceptions stop here because the caller may be on a pool thread, where an escaping one would end
// the process.
void settle(const desktop::Responder& respond, base::Result<Json> answer) {
  try {
    respond(std::move(answer));
  } catch (...) {
    // The answer channel's own failure has nowhere to go; the call is settled as far as we can.
  }
}

}  // namespace

// Both lists get their full size here and never grow, so the references invoke hands to queued
// tasks stay valid.
Dispatcher::Dispatcher(DispatcherOptions options)
    : bodies_(command_table().size()), deferred_(command_table().size()), blocking_(options.blocking_threads), tasks_(options.task_threads) {}

// Members go in reverse order of declaration: the task pool finishes its work while the blocking
// pool is still there for it, then the blocking pool is drained, and the bodies go last.
Dispatcher::~Dispatcher() = default;

// Every check comes before the assignment, so a throw leaves the row as it was. The index is the
// row's distance from the start of the table, the same sum invoke uses.
void Dispatcher::attach(std::string_view name, CommandBody body) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) throw std::logic_error("no command " + std::string(name) + " in the table");
  auto& slot = bodies_[static_cast<std::size_t>(spec - command_table().data())];
  if (slot || deferred_[static_cast<std::size_t>(spec - command_table().data())]) {
    throw std::logic_error("command " + std::string(name) + " already has a body");
  }
  if (!body) throw std::logic_error("empty body for command " + std::string(name));
  slot = std::move(body);
}

// Refuses a row taken in either list, since run_call prefers the plain body and would never reach
// the deferred one.
void Dispatcher::attach_deferred(std::string_view name, DeferredCommandBody body) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) throw std::logic_error("no command " + std::string(name) + " in the table");
  const auto index = static_cast<std::size_t>(spec - command_table().data());
  if (bodies_[index] || deferred_[index]) throw std::logic_error("command " + std::string(name) + " already has a body");
  if (!body) throw std::logic_error("empty body for command " + std::string(name));
  deferred_[index] = std::move(body);
}

bool Dispatcher::has_body(std::string_view name) const {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;
  const auto index = static_cast<std::size_t>(spec - command_table().data());
  return bodies_[index] != nullptr || deferred_[index] != nullptr;
}

std::vector<const CommandSpec*> Dispatcher::served_commands() const {
  std::vector<const CommandSpec*> served;
  const auto table = command_table();
  for (std::size_t index = 0; index < table.size(); ++index) {
    if (bodies_[index] || deferred_[index]) served.push_back(&table[index]);
  }
  return served;
}

void Dispatcher::run_call(const CommandSpec& spec, const CommandBody& body, const DeferredCommandBody& deferred,
                          desktop::Invocation& invocation, const desktop::Responder& respond) {
  std::vector<ArgumentValue> values;
  for (const auto& parameter : spec.parameters()) {
    if (parameter.kind != ParameterKind::argument) continue;
    auto value = extract_argument(invocation.arguments, parameter, spec.name);
    if (!value) {
      settle(respond, base::fail(value.error()));
      return;
    }
    values.push_back(std::move(*value));
  }
  base::Result<Json> answer = base::fail("");
  try {
    CommandArguments arguments(spec, std::move(invocation.window_label), std::move(invocation.app),
                               std::move(values), blocking_);
    if (!body) {
      // Settled once by the body's own answer, or here when the body fails before handing its work on.
      auto settled = std::make_shared<std::atomic<bool>>(false);
      // The flag is shared because the responder may be copied; whichever copy answers first wins
      // and later answers are dropped. Nothing here settles a call whose deferred body returns
      // without ever answering, so the body must answer on every path.
      auto once = [settled, respond](base::Result<Json> value) {
        if (!settled->exchange(true)) settle(respond, std::move(value));
      };
      try {
        // The arguments object lives only until run_call returns, so work that outlasts this call
        // must copy what it needs, including the strings text() refers to.
        deferred(arguments, once);
      } catch (const std::exception& error) {
        once(base::fail(error.what()));
      } catch (...) {
        once(base::fail("The command " + std::string(spec.name) + " failed."));
      }
      return;
    }
    answer = body(arguments);
  } catch (const std::exception& error) {
    // A body that throws has a fault of its own; the page still gets one answer and the program goes on.
    answer = base::fail(error.what());
  } catch (...) {
    answer = base::fail("The command " + std::string(spec.name) + " failed.");
  }
  settle(respond, std::move(answer));
}

bool Dispatcher::invoke(desktop::Invocation invocation, desktop::Responder respond) {
  const CommandSpec* spec = find_command(invocation.command);
  if (spec == nullptr) return false;
  const auto index = static_cast<std::size_t>(spec - command_table().data());
  const CommandBody& body = bodies_[index];
  const DeferredCommandBody& deferred = deferred_[index];
  if (!body && !deferred) return false;
  if (!spec->is_async()) {
    run_call(*spec, body, deferred, invocation, respond);
    return true;
  }
  // The task owns the invocation and responder but only refers to the dispatcher and its bodies,
  // which outlive the task pool. It is mutable so that run_call can move the label and app handle
  // out.
  tasks_.post([this, spec, &body, &deferred, invocation = std::move(invocation), respond = std::move(respond)]() mutable {
    run_call(*spec, body, deferred, invocation, respond);
  });
  return true;
}

// Threads may race to make the first call, as the static is initialised once. Since the destructor
// never runs, process exit does not wait for tasks still in progress.
Dispatcher& command_dispatcher() {
  // Never destroyed: worker threads and late tasks may still reach it while the process ends.
  static Dispatcher* dispatcher = new Dispatcher();
  return *dispatcher;
}

bool invoke_handler(desktop::Invocation invocation, desktop::Responder respond) {
  return command_dispatcher().invoke(std::move(invocation), std::move(respond));
}

}  // namespace velorin
