/*
 * Defines the shared caches and the replay flag, and empties the caches one after another, without
 * holding two of their locks together.
 */
#include "lib/telemetry/telemetry_state.h"

namespace velorin {

SnapshotCache<game_data::TelemetrySnapshot> SDK_SNAPSHOT_CACHE{SDK_SNAPSHOT_MAX_AGE};
SnapshotCache<game_data::TelemetrySnapshot> RELATIVE_SNAPSHOT_CACHE{SDK_SNAPSHOT_MAX_AGE};
SnapshotCache<game_data::FastTelemetrySnapshot> FAST_SNAPSHOT_CACHE{FAST_SNAPSHOT_MAX_AGE};

std::atomic<bool> REPLAY_SUPPORT{false};

void empty_snapshot_caches() {
  SDK_SNAPSHOT_CACHE.empty();
  RELATIVE_SNAPSHOT_CACHE.empty();
  FAST_SNAPSHOT_CACHE.empty();
}

}  // namespace velorin
