/*
 * Binds three command names to handlers that turn a snapshot result into JSON. The session
 * handlers pass their blocking body to the call's pool, while the fast handler runs in place
 * because it only copies a cached frame.
 */
#include "lib/telemetry/telemetry_registration.h"

#include "game_data/fast_telemetry_snapshot.h"
#include "lib/telemetry/session_commands.h"
#include "lib/telemetry/instant_telemetry.h"
#include "overlay_games/overlay_game_state.h"

namespace velorin {

void register_telemetry_commands(Dispatcher& dispatcher) {
  // The session reads touch simulator memory, so they run on the blocking pool.
  dispatcher.attach("get_local_iracing_session", [](const CommandArguments& call) -> base::Result<Json> {
    return snapshot_answer(call.blocking_pool().run<game_data::TelemetrySnapshot>(
        read_cached_iracing_session, SDK_WORKER_FAILED));
  });
  dispatcher.attach("get_local_iracing_session_relative", [](const CommandArguments& call) -> base::Result<Json> {
    return snapshot_answer(call.blocking_pool().run<game_data::TelemetrySnapshot>(
        read_cached_iracing_relative, RELATIVE_WORKER_FAILED));
  });
  dispatcher.attach("get_fast_telemetry_snapshot", [](const CommandArguments&) -> base::Result<Json> {
    // The selected game is read on each call, so after a switch away from iRacing the next request
    // gets an empty snapshot, not the cached frame.
    auto snapshot = get_fast_telemetry_snapshot(overlay_games::read_overlay_game_settings().game);
    if (!snapshot) return base::fail(snapshot.error());
    return Json(game_data::fast_telemetry_snapshot_json(*snapshot));
  });
}

}  // namespace velorin
