#include "support/platform_fakes.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>

#include "platform/environment.h"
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
  static const unsigned process_mark = std::random_device{}();
  name_ = "velorin-test-" + std::to_string(process_mark) + "-" + std::to_string(counter++);
  previous_ = platform::object_namespace();
  platform::set_object_namespace(name_);
  platform::set_environment_variable("VELORIN_OBJECT_NAMESPACE", name_);
}

ScopedObjectNamespace::~ScopedObjectNamespace() {
  platform::set_object_namespace(previous_);
  if (previous_.empty()) platform::unset_environment_variable("VELORIN_OBJECT_NAMESPACE");
  else platform::set_environment_variable("VELORIN_OBJECT_NAMESPACE", previous_);
}

}  // namespace velorin::testing
