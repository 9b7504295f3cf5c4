#pragma once
// The two page commands that hand the current iRacing snapshot to a page: get_local_iracing_session
// (without the field lists) and get_local_iracing_session_relative (with them). Each is served from its
// snapshot cache (telemetry_state.h) while the entry is younger than 250 ms, and otherwise reads the
// simulator itself, holding the cache's lock through the read so concurrent calls wait for that one read
// and are then answered from its entry.

#include <functional>
#include <optional>
#include <string_view>

#include "desktop/app.h"
#include "game_data/telemetry_snapshot.h"
#include "base/result.h"
#include "lib/telemetry/telemetry_state.h"

namespace velorin {

inline constexpr const char* SDK_CACHE_LOCK_FAILED = "Velorin SDK cache lock failed";
inline constexpr const char* RELATIVE_CACHE_LOCK_FAILED = "Velorin relative SDK cache lock failed";
inline constexpr std::string_view SDK_WORKER_FAILED = "Velorin SDK worker failed: ";
inline constexpr std::string_view RELATIVE_WORKER_FAILED = "Velorin relative SDK worker failed: ";

using TelemetrySnapshotCache = SnapshotCache<game_data::TelemetrySnapshot>;

// What one command body needs from the rest of the program.
struct SessionCommandSources {
  TelemetrySnapshotCache* cache = nullptr;
  const char* lock_failure = SDK_CACHE_LOCK_FAILED;
  bool include_field_data = false;
  // A copy of the other game's latest snapshot while the selected overlay game is not iRacing;
  // nothing while it is. Unset: iRacing is always the overlay game.
  std::function<std::optional<game_data::TelemetrySnapshot>()> other_game_snapshot;
  std::function<bool()> replay_support;
  std::function<base::Result<game_data::TelemetrySnapshot>(bool include_field_data, bool replay_allowed)> read;
};

// The blocking body shared by both commands.
base::Result<game_data::TelemetrySnapshot> read_cached_snapshot(const SessionCommandSources& sources);

// The two blocking bodies with the program's caches, replay flag and overlay-game selection.
base::Result<game_data::TelemetrySnapshot> read_cached_iracing_session();
base::Result<game_data::TelemetrySnapshot> read_cached_iracing_relative();

// A command's answer: the snapshot's JSON (the same text the telemetry event carries), or the body's
// failure text; a failing JSON writer fails with its own message.
base::Result<desktop::Json> snapshot_answer(const base::Result<game_data::TelemetrySnapshot>& snapshot);

// The two commands' answers, for the command table: each runs its blocking body and answers its JSON.
// Run them on the blocking pool; a body that dies there answers the worker-failure prefix above
// followed by the pool's description.
base::Result<desktop::Json> get_local_iracing_session();
base::Result<desktop::Json> get_local_iracing_session_relative();

}  // namespace velorin
