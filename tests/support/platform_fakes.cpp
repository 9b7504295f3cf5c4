#include "support/platform_fakes.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/object_names.h"
#include "platform/process_list.h"

namespace velorin::testing {

struct FakeClock::State {
  std::mutex mutex;
  platform::MonotonicTime now = platform::MonotonicClock::now();
};

FakeClock::FakeClock() : state_(std::make_shared<State>()) {
  platform::set_monotonic_source_for_tests([state = state_] {
    std::lock_guard lock(state->mutex);
    return state->now;
  });
}

FakeClock::~FakeClock() { platform::set_monotonic_source_for_tests(nullptr); }

void FakeClock::advance(std::chrono::milliseconds step) {
  std::lock_guard lock(state_->mutex);
  state_->now += step;
}

platform::MonotonicTime FakeClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

struct FakeProcessList::State {
  std::mutex mutex;
  std::optional<std::vector<std::string>> names;
  int scans = 0;
};

FakeProcessList::FakeProcessList(std::vector<std::string> names) : state_(std::make_shared<State>()) {
  state_->names = std::move(names);
  platform::set_process_list_source_for_tests([state = state_] {
    std::lock_guard lock(state->mutex);
    ++state->scans;
    return state->names;
  });
}

FakeProcessList::~FakeProcessList() { platform::set_process_list_source_for_tests(nullptr); }

void FakeProcessList::set(std::vector<std::string> names) {
  std::lock_guard lock(state_->mutex);
  state_->names = std::move(names);
}

void FakeProcessList::set_unavailable() {
  std::lock_guard lock(state_->mutex);
  state_->names.reset();
}

int FakeProcessList::scans() const {
  std::lock_guard lock(state_->mutex);
  return state_->scans;
}

ScopedObjectNamespace::ScopedObjectNamespace() {
  static std::atomic<int> counter{0};
  name_ = "velorin-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  previous_ = platform::object_namespace();
  platform::set_object_namespace(name_);
  ::setenv("VELORIN_OBJECT_NAMESPACE", name_.c_str(), 1);
}

ScopedObjectNamespace::~ScopedObjectNamespace() {
  platform::set_object_namespace(previous_);
  if (previous_.empty()) ::unsetenv("VELORIN_OBJECT_NAMESPACE");
  else ::setenv("VELORIN_OBJECT_NAMESPACE", previous_.c_str(), 1);
}

}  // namespace velorin::testing
