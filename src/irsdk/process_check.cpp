/*
 * Judges from two independent signs whether the simulator is alive: a process scan whose answer is
 * reused for a short while, and a tick that has to keep changing. Each check has a form taking its
 * guarded state, and a short form that passes the process-wide instance. The process check stores
 * its last answer and scan time. The heartbeat stores the last tick and when it changed, and
 * losing the connection clears that history.
 */
#include "irsdk/process_check.h"

#include "platform/process_list.h"

namespace velorin::irsdk {
namespace {

// The length test comes first, so indexing `b` with positions of `a` stays in range. Bytes outside
// A to Z compare exactly, whatever the locale.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_iracing_process_name(std::string_view name) {
  // The 4 is the length of ".exe": the 20-character constant gives a 16-character second spelling.
  return equals_ascii_ignoring_case(name, IRACING_PROCESS_NAME) ||
         equals_ascii_ignoring_case(name, IRACING_PROCESS_NAME.substr(0, IRACING_PROCESS_NAME.size() - 4));
}

bool find_iracing_process() {
  auto names = platform::running_process_names();
  if (!names) return false;
  for (const auto& name : *names) {
    if (is_iracing_process_name(name)) return true;
  }
  return false;
}

IracingProcessCache new_iracing_process_cache() {
  // One second back is more than the 100 ms interval, so the initial `false` is replaced by a scan
  // before it can be returned.
  return IracingProcessCache{platform::monotonic_now() - std::chrono::seconds(1), false};
}

SdkHeartbeatState new_sdk_heartbeat_state() { return SdkHeartbeatState{false, std::nullopt, platform::monotonic_now()}; }

base::Guarded<IracingProcessCache>& iracing_process_cache() {
  static base::Guarded<IracingProcessCache> cache(new_iracing_process_cache());
  return cache;
}

base::Guarded<SdkHeartbeatState>& sdk_heartbeat_state() {
  static base::Guarded<SdkHeartbeatState> state(new_sdk_heartbeat_state());
  return state;
}

bool iracing_process_running(base::Guarded<IracingProcessCache>& cache, const std::function<bool()>& scan) {
  std::optional<bool> answer;
  bool usable = cache.try_with([&](IracingProcessCache& held) {
    // The clock is read once the lock is held, so a caller that waited measures against the scan
    // just finished. That scan stored its start time: one taking 30 ms is reused for about 70 ms
    // more.
    const auto now = platform::monotonic_now();
    if (platform::elapsed_between(held.last_scan, now) >= PROCESS_SCAN_INTERVAL) {
      held.running = scan();
      held.last_scan = now;
    }
    answer = held.running;
  });
  // When the callback did not run, `answer` is still empty, so this test must precede the
  // dereference.
  if (!usable) return scan();
  return *answer;
}

bool iracing_process_running() { return iracing_process_running(iracing_process_cache(), find_iracing_process); }

void reset_sdk_heartbeat(base::Guarded<SdkHeartbeatState>& state) {
  state.try_with([](SdkHeartbeatState& held) {
    held.seen = false;
    held.last_tick.reset();
    held.last_change = platform::monotonic_now();
  });
}

void reset_sdk_heartbeat() { reset_sdk_heartbeat(sdk_heartbeat_state()); }

bool check_sdk_heartbeat(base::Guarded<SdkHeartbeatState>& state, bool connected, std::optional<std::int32_t> tick) {
  if (!connected) {
    // Forgetting the old tick makes the next connected call a first sighting, not one measured
    // against a change from before the disconnect.
    reset_sdk_heartbeat(state);
    return false;
  }
  const auto now = platform::monotonic_now();
  bool fresh = true;
  state.try_with([&](SdkHeartbeatState& held) {
    if (!held.seen) {
      held.seen = true;
      held.last_tick = tick;
      held.last_change = now;
      fresh = true;
      return;
    }
    // A missing tick counts as no change, while any different tick, even a lower one, counts as
    // progress. `last_change` is left alone while nothing moves, so repeated polling cannot extend
    // the limit: the same tick is fresh at 849 ms and stale at 850 ms.
    const bool unchanged = !tick || (held.last_tick && *held.last_tick == *tick);
    if (unchanged) {
      fresh = platform::elapsed_between(held.last_change, now) < HEARTBEAT_STALE_AFTER;
      return;
    }
    held.last_tick = tick;
    held.last_change = now;
    fresh = true;
  });
  return fresh;  // a poisoned lock leaves it fresh
}

bool check_sdk_heartbeat(bool connected, std::optional<std::int32_t> tick) {
  return check_sdk_heartbeat(sdk_heartbeat_state(), connected, tick);
}

}  // namespace velorin::irsdk
