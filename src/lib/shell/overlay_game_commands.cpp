/*
 * Carries out two choices, the overlay game with its port and replay support, then has the
 * snapshot caches emptied. Both setters act through the function objects in the effects struct
 * they are given, and calling an empty std::function throws, so the ones they use must be set.
 */
#include "lib/shell/overlay_game_commands.h"

#include "game_data/telemetry_json.h"
#include "lib/telemetry/telemetry_state.h"
#include "lib/widgets/widget_windows.h"

namespace velorin {

desktop::Json overlay_game_status_json(const overlay_games::OverlayGameStatus& status) {
  desktop::Json json = desktop::Json::object();
  json["game"] = status.game;
  json["port"] = status.port;
  json["message"] = status.message;
  return json;
}


OverlayGameEffects default_overlay_game_effects() {
  OverlayGameEffects effects;
  effects.hide_all_widgets = [](const desktop::AppHandle& app) { hide_all_widgets(app); };
  effects.empty_snapshot_caches = [] { empty_snapshot_caches(); };
  effects.store_replay_support = [](bool enabled) { REPLAY_SUPPORT.store(enabled, std::memory_order_relaxed); };
  return effects;
}

base::Result<overlay_games::OverlayGameStatus> set_overlay_game(const OverlayGameEffects& effects, const desktop::AppHandle& app,
                                           const std::string& game, std::uint16_t port) {
  // The 16-bit type already caps the port at 65535, so only the lower bound is tested: 1023 is
  // refused, 1024 passes.
  if (!overlay_games::is_overlay_game_id(game) || port < LOWEST_OVERLAY_GAME_PORT) return base::fail(UNSUPPORTED_GAME_OR_PORT);
  // Declared outside the try so that only the selection's PoisonedLock becomes this error; one
  // thrown by a later effect would propagate.
  std::optional<overlay_games::OverlayGameStatus> selected;
  try {
    selected = overlay_games::select_overlay_game(game, port);
  } catch (const base::PoisonedLock&) {
    return base::fail(GAME_SELECTION_UNAVAILABLE);
  }
  // With the lock released: the widgets, the caches and the windows learn of the switch.
  effects.hide_all_widgets(app);
  effects.empty_snapshot_caches();
  // Without an app handle only the broadcast is skipped; the selection stands.
  if (app) {
    const auto event_snapshot = overlay_games::overlay_game_waiting_snapshot("");
    (void)app->emit_all("velorin://telemetry", game_data::telemetry_snapshot_json(event_snapshot));
  }
  return *selected;
}

bool set_replay_support(const OverlayGameEffects& effects, bool enabled) {
  // Stored first: in the other order, a snapshot cached between the two steps could outlive the
  // change.
  effects.store_replay_support(enabled);
  effects.empty_snapshot_caches();
  return enabled;
}

}  // namespace velorin
