#pragma once
// Is the simulator process running (a process-list scan, cached for 100 ms), and is it still advancing
// its telemetry (a heartbeat on the newest buffer's tick, stale after 850 ms without a change)?
// Both answers live in process-wide state shared by every iRacing reader.
//
// Thread contract: IracingProcessCache and SdkHeartbeatState each sit behind their own lock; callers are
// the detail thread, command workers and the instant thread; no code holds both locks. The scan runs
// under the process-cache lock so concurrent callers wait for one scan instead of starting their own.
// A poisoned lock: the process check scans uncached, the heartbeat answers fresh, the reset does nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/guarded.h"
#include "platform/clock.h"

namespace velorin::irsdk {

inline constexpr std::string_view IRACING_PROCESS_NAME = "iRacingSim64DX11.exe";
inline constexpr auto PROCESS_SCAN_INTERVAL = std::chrono::milliseconds(100);
inline constexpr auto HEARTBEAT_STALE_AFTER = std::chrono::milliseconds(850);

// "iRacingSim64DX11.exe" or "iRacingSim64DX11", ASCII letters in any case.
bool is_iracing_process_name(std::string_view name);

// Scans the running processes now; false when the list cannot be taken.
bool find_iracing_process();

struct IracingProcessCache {
  platform::MonotonicTime last_scan;
  bool running = false;
};

struct SdkHeartbeatState {
  bool seen = false;
  std::optional<std::int32_t> last_tick;
  platform::MonotonicTime last_change;
};

// The process-wide state, created on first use (the first process check then scans at once).
base::Guarded<IracingProcessCache>& iracing_process_cache();
base::Guarded<SdkHeartbeatState>& sdk_heartbeat_state();

// At most 100 ms old (100 ms exactly is expired).
bool iracing_process_running();
bool iracing_process_running(base::Guarded<IracingProcessCache>& cache, const std::function<bool()>& scan);

// `connected` is bit 0 of the header status, `tick` the latest buffer's tick (absent: none).
bool check_sdk_heartbeat(bool connected, std::optional<std::int32_t> tick);
bool check_sdk_heartbeat(base::Guarded<SdkHeartbeatState>& state, bool connected, std::optional<std::int32_t> tick);

void reset_sdk_heartbeat();
void reset_sdk_heartbeat(base::Guarded<SdkHeartbeatState>& state);

// Fresh state as at creation: the cache's last scan lies 1 s in the past, the heartbeat unseen.
IracingProcessCache new_iracing_process_cache();
SdkHeartbeatState new_sdk_heartbeat_state();

}  // namespace velorin::irsdk
