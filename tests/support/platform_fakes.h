#pragma once
// In-process stand-ins for the platform services the telemetry readers use: a clock that moves only
// when told, a process list of chosen names, and a private object namespace so each test's shared memory
// and events never meet another test's (or a running stand-in's). Each undoes itself when destroyed.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace velorin::testing {

class FakeClock {
 public:
  FakeClock();
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void advance(std::chrono::milliseconds step);
  platform::MonotonicTime now() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class FakeProcessList {
 public:
  explicit FakeProcessList(std::vector<std::string> names = {});
  ~FakeProcessList();
  FakeProcessList(const FakeProcessList&) = delete;
  FakeProcessList& operator=(const FakeProcessList&) = delete;

  void set(std::vector<std::string> names);
  void set_unavailable();  // the list cannot be taken at all
  int scans() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Sets a fresh object namespace in this process and in the environment (for child processes).
class ScopedObjectNamespace {
 public:
  ScopedObjectNamespace();
  ~ScopedObjectNamespace();
  ScopedObjectNamespace(const ScopedObjectNamespace&) = delete;
  ScopedObjectNamespace& operator=(const ScopedObjectNamespace&) = delete;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string previous_;
};

}  // namespace velorin::testing
